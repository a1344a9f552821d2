// Prints, for each input of a case table, what Node's built-in URL makes of it: the reference
// that the shell's own URL parser is compared with.
import { readFileSync } from "node:fs";

const inputs = JSON.parse(readFileSync(process.argv[2], "utf8"));
const results = inputs.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { input, ok: false };
  }
  const { href, protocol, username, password, host, hostname, port, pathname, search, hash } =
    url;
  return { input, ok: true, href, protocol, username, password, host, hostname, port, pathname,
    search, hash };
});
process.stdout.write(JSON.stringify(results));

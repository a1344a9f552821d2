// Where the panel's browser and end-to-end tests keep their screenshots: build/test-artifacts,
// for a person to look at (they are not pixel baselines).

import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");

export function artifactsDir(...parts) {
  const dir = path.resolve(process.env.KESTROVA_BUILD_DIR || path.join(ROOT, "build"), "test-artifacts", ...parts);
  mkdirSync(dir, { recursive: true });
  return dir;
}

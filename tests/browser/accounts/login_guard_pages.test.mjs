// The sign-in lockout between two real pages of one origin: wrong passwords sent at once from
// both pages add up to one count and one lock, which then refuses the right password on either.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startBrowserHarness } from "../harness.mjs";

const LOCKED = "Demasiados intentos fallidos. Intenta nuevamente en 10 minutos.";

let harness;
before(async () => {
  harness = await startBrowserHarness();
});
after(() => harness?.close());

async function fireWrongPasswords(page, count) {
  return page.evaluate(async (total) => {
    await window.__ready;
    const { signInWithLocalCredentials } = await import("/js/accounts/local_auth_provider.js");
    const answers = await Promise.all(
      Array.from({ length: total }, (_, i) => signInWithLocalCredentials({ identifier: "ana@example.com", password: `mala${i}` })),
    );
    return answers.map((answer) => answer.error);
  }, count);
}

test("wrong passwords sent at once from two pages lock the identifier for both", async () => {
  const first = await harness.openPage();
  await first.evaluate(async () => {
    const { runDesktopOfflineBusinessSetup } = await import("/js/accounts/desktop_offline_setup.js");
    const { saveOfflineUser } = await import("/js/core/session/local_identity_store.js");
    const security = await import("/js/core/session/local_security.js");
    const setup = await runDesktopOfflineBusinessSetup({
      businessName: "Kiosco Lucia",
      ownerEmail: "lucia@example.com",
      password: "clave segura",
      passwordConfirmation: "clave segura",
    });
    const businessId = setup.business.businessId;
    const salt = "0123456789abcdef0123456789abcdef";
    await saveOfflineUser({
      id: "offline_employee_1",
      businessId,
      role: "employee",
      email: "ana@example.com",
      username: "ana",
      passwordSalt: salt,
      passwordHash: await security.hashOfflinePassword({ businessId, loginKey: "ana@example.com", password: "empleada1", salt }),
      passwordHashVersion: security.OFFLINE_PASSWORD_HASH_V1,
      status: "active",
    });
  });
  const second = await harness.openPage();
  // Both pages load the modules first, then start their attempts together.
  for (const page of [first, second]) {
    await page.evaluate(() => {
      window.__ready = import("/js/accounts/local_auth_provider.js");
    });
  }
  const [fromFirst, fromSecond] = await Promise.all([fireWrongPasswords(first, 5), fireWrongPasswords(second, 5)]);
  const errors = [...fromFirst, ...fromSecond];
  assert.equal(errors.filter((error) => error === LOCKED).length, 6, errors.join("\n"));
  for (const page of [first, second]) {
    const right = await page.evaluate(async () => {
      const { signInWithLocalCredentials } = await import("/js/accounts/local_auth_provider.js");
      return signInWithLocalCredentials({ identifier: "ana@example.com", password: "empleada1" });
    });
    assert.deepEqual(right, { ok: false, error: LOCKED });
  }
});

// Which refusals of the browser's storage are a full disk, and the sentence they add.

import assert from "node:assert/strict";
import { test } from "node:test";

import { STORAGE_FULL_NOTE, isStorageFullError, withStorageFullNote } from "../../../../frontend/js/core/storage/storage_full.js";

test("quota and disk-full refusals are told apart from other failures", () => {
  const quota = new DOMException("The quota has been exceeded.", "QuotaExceededError");
  const cases = [
    [quota, true],
    [new DOMException("", "QuotaExceededError"), true],
    [new DOMException("Firefox", "NS_ERROR_DOM_QUOTA_REACHED"), true],
    [new DOMException("Database or disk is full", "UnknownError"), true],
    [new DOMException("Error writing: No space left on device (os error 28)", "UnknownError"), true],
    [new Error("La transaccion fue cancelada.", { cause: quota }), true],
    [{ name: "AbortError", error: quota }, true],
    [new DOMException("Clave repetida", "ConstraintError"), false],
    [new DOMException("A request was aborted", "AbortError"), false],
    // A cloud answer that speaks of quotas is not this computer's disk.
    [Object.assign(new Error("Quota exceeded for quota metric"), { code: "resource-exhausted" }), false],
    [new Error("No se pudo guardar registro local."), false],
    [null, false],
    [undefined, false],
    ["QuotaExceededError", false],
  ];
  for (const [error, full] of cases) {
    assert.equal(isStorageFullError(error), full, String(error?.name ?? error) + " " + String(error?.message ?? ""));
  }
  assert.equal(withStorageFullNote("No se pudo guardar.", quota), `No se pudo guardar. ${STORAGE_FULL_NOTE}`);
  assert.equal(withStorageFullNote("No se pudo guardar.", new Error("otra")), "No se pudo guardar.");
});

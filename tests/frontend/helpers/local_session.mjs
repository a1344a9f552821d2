// Signing a person in on the test device (tests/shared/local_session.mjs), with the fake
// IndexedDB installed first so the stored session and account land in it.

import "fake-indexeddb/auto";

export { signInLocally } from "../../shared/local_session.mjs";

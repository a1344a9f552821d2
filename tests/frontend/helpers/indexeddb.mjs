// IndexedDB for node tests (fake-indexeddb), and a clean database between tests.
//
//   import { deleteDatabase } from "./indexeddb.mjs";
//   beforeEach(() => deleteDatabase("quelmarDB"));
//
// Deleting sends a version change to the module's held connection, which closes and forgets it,
// so the next operation opens a fresh database.

import "fake-indexeddb/auto";

export function deleteDatabase(name) {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
}

// Opens a raw connection (no version-change handler), as an older page would keep one.
export function openRawDatabase(name, version, upgrade) {
  return new Promise((resolve, reject) => {
    const request = version === undefined ? indexedDB.open(name) : indexedDB.open(name, version);
    request.onupgradeneeded = () => upgrade?.(request.result, request.transaction);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function readAll(db, storeName) {
  return new Promise((resolve, reject) => {
    const request = db.transaction(storeName, "readonly").objectStore(storeName).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

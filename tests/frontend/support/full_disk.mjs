// A fake full disk for fake-indexeddb: while armed, every put or add fails as a browser's
// IndexedDB fails on a full disk or an exhausted quota. The request is accepted, then fails with
// a QuotaExceededError and its transaction aborts with that error; nothing of the transaction
// stays. It reaches into fake-indexeddb's queue of requests, since the library has no quota.
//
//   const disk = fillDisk();   // ... writes fail ...
//   disk.free();

import "fake-indexeddb/auto";

export function quotaExceeded() {
  return new DOMException("The quota has been exceeded.", "QuotaExceededError");
}

export function fillDisk() {
  const prototype = IDBObjectStore.prototype;
  const originals = { put: prototype.put, add: prototype.add };
  for (const name of ["put", "add"]) {
    prototype[name] = function (...args) {
      const request = originals[name].apply(this, args);
      const queued = this.transaction._requests.find((entry) => entry.request === request);
      if (queued) {
        queued.operation = () => {
          throw quotaExceeded();
        };
      }
      return request;
    };
  }
  return {
    free() {
      Object.assign(prototype, originals);
    },
  };
}

// A fake full disk for fake-indexeddb and the page's local storage, in the two ways engines
// fail when the disk or the quota is exhausted. It reaches into fake-indexeddb's queue of
// requests and its transaction's commit step, since the library has no quota.
//
// - "quota" (Chromium, Firefox): every put or add is accepted, then fails with a
//   QuotaExceededError and its transaction aborts with that error. Local storage is left alone
//   (tests that need its refusal replace setItem themselves).
// - "webkit" (the program's engine, WebKitGTK): every request succeeds, then the read-write
//   transaction that wrote aborts at commit with tx.error null and no error on any request;
//   local storage's setItem and removeItem answer normally and the change lives in memory only,
//   gone at the next start (`restart`).
//
// Nothing of an aborted transaction stays in either case.
//
//   const disk = fillDisk({ engine: "webkit" });   // ... writes fail ...
//   disk.free();                                    // space is back
//   disk.restart();                                 // the next start: memory-only values are gone
//   disk.restart({ storageLost: true });            // a start that lost the whole local storage

import "fake-indexeddb/auto";

export const FULL_DISK_ENGINES = Object.freeze(["quota", "webkit"]);

export function quotaExceeded() {
  return new DOMException("The quota has been exceeded.", "QuotaExceededError");
}

function storagePrototype() {
  return globalThis.localStorage ? Object.getPrototypeOf(globalThis.localStorage) : null;
}

export function fillDisk({ engine = "quota" } = {}) {
  if (!FULL_DISK_ENGINES.includes(engine)) {
    throw new Error(`Unknown full-disk engine: ${engine}`);
  }
  const prototype = IDBObjectStore.prototype;
  const writeNames = engine === "quota" ? ["put", "add"] : ["put", "add", "delete", "clear"];
  const originals = Object.fromEntries(writeNames.map((name) => [name, prototype[name]]));
  const transactionPrototype = IDBTransaction.prototype;
  const originalStart = transactionPrototype._start;
  const storage = storagePrototype();
  const storageOriginals = storage ? { setItem: storage.setItem, removeItem: storage.removeItem } : null;
  // Keys changed in memory only while full, with the value the disk still holds (null: absent).
  const onDisk = new Map();
  let armed = true;

  for (const name of writeNames) {
    prototype[name] = function (...args) {
      const request = originals[name].apply(this, args);
      if (!armed) {
        return request;
      }
      if (engine === "quota") {
        const queued = this.transaction._requests.find((entry) => entry.request === request);
        if (queued) {
          queued.operation = () => {
            throw quotaExceeded();
          };
        }
      } else {
        this.transaction._fullDiskWrote = true;
      }
      return request;
    };
  }

  if (engine === "webkit") {
    // At the point where the transaction would commit (no request left to run), it aborts
    // instead, giving no reason.
    transactionPrototype._start = function () {
      const pending = this._requests.some((entry) => entry.request.readyState !== "done");
      if (armed && this._fullDiskWrote === true && !pending && this._state !== "finished") {
        this._abort(null);
        return;
      }
      originalStart.call(this);
    };
  }

  if (storage && engine === "webkit") {
    {
      const remember = (self, key) => {
        if (armed && !onDisk.has(String(key))) {
          onDisk.set(String(key), storage.getItem.call(self, key));
        }
      };
      storage.setItem = function setItem(key, value) {
        remember(this, key);
        return storageOriginals.setItem.call(this, key, value);
      };
      storage.removeItem = function removeItem(key) {
        remember(this, key);
        return storageOriginals.removeItem.call(this, key);
      };
    }
  }

  const disarm = () => {
    armed = false;
  };

  return {
    // Space is back: writes succeed again. Values that lived in memory only stay until
    // `restart`.
    free() {
      disarm();
      Object.assign(prototype, originals);
      transactionPrototype._start = originalStart;
      if (storage) {
        Object.assign(storage, storageOriginals);
      }
    },
    // The next start of the program: local storage holds what reached the disk, or nothing
    // at all when the start lost it.
    restart({ storageLost = false } = {}) {
      const target = globalThis.localStorage;
      if (!target) {
        return;
      }
      if (storageLost) {
        target.clear();
        onDisk.clear();
        return;
      }
      for (const [key, value] of onDisk) {
        if (value === null || value === undefined) {
          target.removeItem(key);
        } else {
          target.setItem(key, value);
        }
      }
      onDisk.clear();
    },
  };
}

// A start on a full disk in the program's engine: every open of the database fails with its
// "UnknownError". The connection the module already holds is let go, so the next call opens
// afresh. `restore()` opens normally again.
export async function failDatabaseOpens(db) {
  const factory = globalThis.indexedDB;
  const realOpen = factory.open;
  factory.open = function open() {
    const request = {};
    setTimeout(() => {
      request.error = new DOMException("Unable to open database file on disk", "UnknownError");
      request.onerror?.({ target: request });
    }, 0);
    return request;
  };
  (await db.openDatabase().catch(() => null))?.onversionchange?.();
  return {
    restore() {
      factory.open = realOpen;
    },
  };
}

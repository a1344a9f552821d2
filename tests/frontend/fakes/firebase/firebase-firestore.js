// FAKE of the vendor's Firestore module (see backend.js): documents, collection queries with
// filters, order, limit and cursors, and listeners, over the fake back end's in-memory store.

import { getApp } from "./firebase-app.js";
import { fakeCloud } from "./backend.js";

const instances = new Map();

export function initializeFirestore(app, settings = {}) {
  const db = { type: "firestore", app, settings: { ...settings } };
  instances.set(app, db);
  return db;
}

export function getFirestore(app = getApp()) {
  return instances.get(app) ?? initializeFirestore(app);
}

export class Timestamp {
  constructor(seconds, nanoseconds) {
    this.seconds = seconds;
    this.nanoseconds = nanoseconds;
  }
  static fromMillis(ms) {
    return new Timestamp(Math.floor(ms / 1000), Math.round((ms % 1000) * 1e6));
  }
  static fromDate(date) {
    return Timestamp.fromMillis(date.getTime());
  }
  static now() {
    return Timestamp.fromMillis(Date.now());
  }
  toMillis() {
    return this.seconds * 1000 + Math.floor(this.nanoseconds / 1e6);
  }
  toDate() {
    return new Date(this.toMillis());
  }
  isEqual(other) {
    return other instanceof Timestamp && other.seconds === this.seconds && other.nanoseconds === this.nanoseconds;
  }
}

const SERVER_TIMESTAMP = { __fakeSentinel: "serverTimestamp" };
const DELETE_FIELD = { __fakeSentinel: "deleteField" };

export function serverTimestamp() {
  return SERVER_TIMESTAMP;
}

export function deleteField() {
  return DELETE_FIELD;
}

// Stored values keep Timestamps as { __timestampMs } so they survive copies.
function encode(value) {
  if (value === SERVER_TIMESTAMP) {
    return { __timestampMs: Date.now() };
  }
  if (value instanceof Timestamp) {
    return { __timestampMs: value.toMillis() };
  }
  if (value instanceof Date) {
    return { __timestampMs: value.getTime() };
  }
  if (Array.isArray(value)) {
    return value.map(encode);
  }
  if (value && typeof value === "object") {
    const out = {};
    for (const [key, inner] of Object.entries(value)) {
      if (inner !== DELETE_FIELD && inner !== undefined) {
        out[key] = encode(inner);
      }
    }
    return out;
  }
  return value;
}

function decode(value) {
  if (Array.isArray(value)) {
    return value.map(decode);
  }
  if (value && typeof value === "object") {
    if (typeof value.__timestampMs === "number" && Object.keys(value).length === 1) {
      return Timestamp.fromMillis(value.__timestampMs);
    }
    const out = {};
    for (const [key, inner] of Object.entries(value)) {
      out[key] = decode(inner);
    }
    return out;
  }
  return value;
}

function segmentsOf(parts) {
  return parts
    .flatMap((part) => String(part).split("/"))
    .map((segment) => segment.trim())
    .filter(Boolean);
}

function basePath(parent) {
  return parent && parent.path !== undefined ? parent.path.split("/").filter(Boolean) : [];
}

function makeDocRef(db, segments) {
  if (segments.length === 0 || segments.length % 2 !== 0) {
    throw new Error(`Invalid document reference: ${segments.join("/")}`);
  }
  const path = segments.join("/");
  return {
    type: "document",
    firestore: db,
    id: segments[segments.length - 1],
    path,
    get parent() {
      return makeCollectionRef(db, segments.slice(0, -1));
    },
  };
}

function makeCollectionRef(db, segments) {
  if (segments.length % 2 !== 1) {
    throw new Error(`Invalid collection reference: ${segments.join("/")}`);
  }
  return {
    type: "collection",
    firestore: db,
    id: segments[segments.length - 1],
    path: segments.join("/"),
    _query: { collection: segments.join("/"), filters: [], orders: [], limit: null, start: null },
  };
}

function dbOf(parent) {
  return parent?.type === "firestore" ? parent : parent?.firestore;
}

let generatedIds = 0;

export function doc(parent, ...pathSegments) {
  const db = dbOf(parent);
  let segments = [...basePath(parent?.type === "firestore" ? null : parent), ...segmentsOf(pathSegments)];
  if (parent?.type === "collection" && pathSegments.length === 0) {
    generatedIds += 1;
    segments = [...segments, `fakeDoc${String(generatedIds).padStart(6, "0")}`];
  }
  return makeDocRef(db, segments);
}

export function collection(parent, ...pathSegments) {
  const db = dbOf(parent);
  return makeCollectionRef(db, [...basePath(parent?.type === "firestore" ? null : parent), ...segmentsOf(pathSegments)]);
}

function makeDocSnapshot(ref, stored) {
  const exists = stored !== null && stored !== undefined;
  const data = exists ? decode(stored) : undefined;
  return {
    id: ref.id,
    ref,
    exists: () => exists,
    data: () => (exists ? decode(stored) : undefined),
    get: (field) => fieldValue(data ?? {}, field),
    metadata: { fromCache: false, hasPendingWrites: false },
  };
}

function failIfOffline() {
  if (!fakeCloud.isOnline()) {
    throw fakeCloud.offlineError("firestore");
  }
}

export async function getDoc(ref) {
  const failure = fakeCloud.firestore.takeFailure("get", ref.path);
  if (failure) {
    throw failure;
  }
  failIfOffline();
  return makeDocSnapshot(ref, fakeCloud._state().documents.get(ref.path) ?? null);
}

export async function setDoc(ref, data, options = {}) {
  const failure = fakeCloud.firestore.takeFailure("set", ref.path);
  if (failure) {
    throw failure;
  }
  failIfOffline();
  const encoded = encode(data);
  if (options.merge) {
    fakeCloud.firestore.merge(ref.path, encoded);
    removeDeletedFields(ref.path, data);
  } else {
    fakeCloud.firestore.set(ref.path, encoded);
  }
}

function removeDeletedFields(path, data) {
  const documents = fakeCloud._state().documents;
  const stored = documents.get(path);
  for (const [key, value] of Object.entries(data ?? {})) {
    if (value === DELETE_FIELD && stored) {
      delete stored[key];
    }
  }
}

export async function updateDoc(ref, data) {
  const failure = fakeCloud.firestore.takeFailure("set", ref.path);
  if (failure) {
    throw failure;
  }
  failIfOffline();
  if (!fakeCloud._state().documents.has(ref.path)) {
    throw new fakeCloud.FakeFirebaseError("not-found", `No document to update: ${ref.path}`);
  }
  fakeCloud.firestore.merge(ref.path, encode(data));
  removeDeletedFields(ref.path, data);
}

export async function deleteDoc(ref) {
  failIfOffline();
  fakeCloud.firestore.delete(ref.path);
}

export async function addDoc(collectionRef, data) {
  const ref = doc(collectionRef);
  await setDoc(ref, data);
  return ref;
}

// ---------------------------------------------------------------------------------------------
// Queries.

export function documentId() {
  return "__name__";
}

export function where(field, op, value) {
  return { kind: "where", field, op, value };
}

export function orderBy(field, direction = "asc") {
  return { kind: "orderBy", field, direction };
}

export function limit(count) {
  return { kind: "limit", count };
}

export function startAfter(...values) {
  return { kind: "start", inclusive: false, values };
}

export function startAt(...values) {
  return { kind: "start", inclusive: true, values };
}

export function query(base, ...constraints) {
  const spec = {
    ...base._query,
    filters: [...base._query.filters],
    orders: [...base._query.orders],
  };
  for (const constraint of constraints) {
    if (constraint.kind === "where") {
      spec.filters.push(constraint);
    } else if (constraint.kind === "orderBy") {
      spec.orders.push(constraint);
    } else if (constraint.kind === "limit") {
      spec.limit = constraint.count;
    } else if (constraint.kind === "start") {
      spec.start = constraint;
    }
  }
  return { type: "query", firestore: base.firestore, path: base.path, _query: spec };
}

function fieldValue(data, field) {
  if (field === "__name__") {
    return undefined;
  }
  return String(field)
    .split(".")
    .reduce((value, key) => (value && typeof value === "object" ? value[key] : undefined), data);
}

function comparable(value) {
  if (value instanceof Timestamp) {
    return value.toMillis();
  }
  if (value && typeof value === "object" && typeof value.__timestampMs === "number") {
    return value.__timestampMs;
  }
  return value;
}

function compareValues(a, b) {
  const left = comparable(a);
  const right = comparable(b);
  if (left === right) {
    return 0;
  }
  if (left === undefined || left === null) {
    return -1;
  }
  if (right === undefined || right === null) {
    return 1;
  }
  return left < right ? -1 : left > right ? 1 : 0;
}

function sameValue(a, b) {
  return JSON.stringify(comparable(a)) === JSON.stringify(comparable(b));
}

function matches(filter, id, data) {
  const value = filter.field === "__name__" ? id : fieldValue(data, filter.field);
  switch (filter.op) {
    case "==":
      return sameValue(value, filter.value);
    case "!=":
      return value !== undefined && !sameValue(value, filter.value);
    case "<":
      return value !== undefined && compareValues(value, filter.value) < 0;
    case "<=":
      return value !== undefined && compareValues(value, filter.value) <= 0;
    case ">":
      return value !== undefined && compareValues(value, filter.value) > 0;
    case ">=":
      return value !== undefined && compareValues(value, filter.value) >= 0;
    case "in":
      return filter.value.some((candidate) => sameValue(value, candidate));
    case "array-contains":
      return Array.isArray(value) && value.some((item) => sameValue(item, filter.value));
    default:
      throw new Error(`Fake Firestore does not support the operator ${filter.op}`);
  }
}

function orderKey(orders, id, data) {
  return [...orders.map((order) => (order.field === "__name__" ? id : fieldValue(data, order.field))), id];
}

function compareKeys(orders, left, right) {
  for (let i = 0; i < left.length; i += 1) {
    const direction = orders[i]?.direction === "desc" ? -1 : 1;
    const result = compareValues(left[i], right[i]) * direction;
    if (result !== 0) {
      return result;
    }
  }
  return 0;
}

function runQuery(spec) {
  const rows = fakeCloud.firestore
    .list(spec.collection)
    .filter(([id, data]) => spec.filters.every((filter) => matches(filter, id, data)))
    // A field used in order must exist, as in the real database.
    .filter(([, data]) => spec.orders.every((order) => order.field === "__name__" || fieldValue(data, order.field) !== undefined))
    .map(([id, data]) => ({ id, data, key: orderKey(spec.orders, id, data) }));
  rows.sort((a, b) => compareKeys(spec.orders, a.key, b.key));
  let selected = rows;
  if (spec.start) {
    const cursor = spec.start.values[0];
    let cursorKey;
    if (cursor && typeof cursor === "object" && typeof cursor.exists === "function") {
      cursorKey = orderKey(spec.orders, cursor.id, cursor.data() ?? {});
    } else {
      cursorKey = [...spec.start.values];
    }
    selected = rows.filter((row) => {
      const result = compareKeys(spec.orders, row.key.slice(0, cursorKey.length), cursorKey);
      return spec.start.inclusive ? result >= 0 : result > 0;
    });
  }
  if (typeof spec.limit === "number") {
    selected = selected.slice(0, spec.limit);
  }
  return selected;
}

function makeQuerySnapshot(base, rows) {
  const db = base.firestore;
  const docs = rows.map((row) => makeDocSnapshot(makeDocRef(db, [...base._query.collection.split("/"), row.id]), row.data));
  return {
    docs,
    size: docs.length,
    empty: docs.length === 0,
    forEach: (callback) => docs.forEach(callback),
    metadata: { fromCache: false, hasPendingWrites: false },
  };
}

export async function getDocs(base) {
  const failure = fakeCloud.firestore.takeFailure("query", base._query.collection);
  if (failure) {
    throw failure;
  }
  failIfOffline();
  return makeQuerySnapshot(base, runQuery(base._query));
}

// The fake has no local cache: every read is the server's, and fails the same way offline.
export async function getDocsFromServer(base) {
  return getDocs(base);
}

// Listeners answer at once with the current state, then after every change that alters what
// they see. An error ends the listener.
export function onSnapshot(target, next, error) {
  const onNext = typeof next === "function" ? next : next?.next;
  const onError = typeof next === "function" ? error : next?.error;
  let last = null;
  let active = true;
  const isDocument = target.type === "document";
  const failureKey = isDocument ? target.path : target._query.collection;
  const emit = () => {
    if (!active) {
      return;
    }
    const failure = fakeCloud.firestore.takeFailure(isDocument ? "get" : "query", failureKey);
    if (failure) {
      active = false;
      unsubscribe();
      onError?.(failure);
      return;
    }
    const view = isDocument ? (fakeCloud._state().documents.get(target.path) ?? null) : runQuery(target._query);
    const fingerprint = JSON.stringify(view);
    if (fingerprint === last) {
      return;
    }
    last = fingerprint;
    onNext?.(isDocument ? makeDocSnapshot(target, view) : makeQuerySnapshot(target, view));
  };
  const removeListener = fakeCloud.firestore.addListener(emit);
  const unsubscribe = () => {
    active = false;
    removeListener();
  };
  queueMicrotask(emit);
  return unsubscribe;
}

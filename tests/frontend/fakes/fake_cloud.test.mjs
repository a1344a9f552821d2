// The fake back end itself, through the fake SDK modules that application code imports by the
// vendor's addresses: Authentication, Firestore queries and listeners, and the time zones and
// es-AR formatting the node runs rely on.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import { fakeCloud } from "./firebase/backend.js";
import { TEST_TIME_ZONES, withTimeZone } from "../helpers/time_zone.mjs";
import { initializeApp } from "https://www.gstatic.com/firebasejs/10.13.2/firebase-app.js";
import {
  GoogleAuthProvider,
  getAuth,
  onAuthStateChanged,
  signInWithCredential,
  signInWithEmailAndPassword,
  signInWithPopup,
  signOut,
} from "https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js";
import {
  collection,
  doc,
  getDoc,
  getDocs,
  initializeFirestore,
  limit,
  onSnapshot,
  orderBy,
  query,
  serverTimestamp,
  setDoc,
  startAfter,
  Timestamp,
  updateDoc,
  where,
} from "https://www.gstatic.com/firebasejs/10.13.2/firebase-firestore.js";

const app = initializeApp({ projectId: "fake" }, "fake-cloud-test");
const auth = getAuth(app);
const db = initializeFirestore(app, {});

beforeEach(() => fakeCloud.reset());

describe("fake Authentication", () => {
  test("e-mail and password, claims in the token, sign-out", async () => {
    fakeCloud.auth.addUser({ uid: "e1", email: "Ana@Kiosco.com", password: "secreto1", claims: { tenantId: "t1", role: "empleado" } });
    await assert.rejects(signInWithEmailAndPassword(auth, "ana@kiosco.com", "mal"), { code: "auth/invalid-credential" });
    const seen = [];
    const stop = onAuthStateChanged(auth, (user) => seen.push(user?.uid ?? null));
    const { user } = await signInWithEmailAndPassword(auth, "ana@kiosco.com", "secreto1");
    const token = await user.getIdTokenResult();
    assert.deepEqual(token.claims, { tenantId: "t1", role: "empleado" });
    fakeCloud.auth.setClaims("e1", { tenantId: "t2", role: "empleado" });
    assert.equal((await user.getIdTokenResult()).claims.tenantId, "t1");
    assert.equal((await user.getIdTokenResult(true)).claims.tenantId, "t2");
    await signOut(auth);
    stop();
    assert.deepEqual(seen, [null, "e1", null]);
  });

  test("Google by popup and by credential; offline sign-in fails as the SDK does", async () => {
    fakeCloud.auth.addGoogleAccount({ uid: "o1", email: "duenio@gmail.com", idToken: "gid-1" });
    fakeCloud.auth.setPopupResult("o1");
    const provider = new GoogleAuthProvider().setCustomParameters({ prompt: "select_account" });
    assert.equal((await signInWithPopup(auth, provider)).user.uid, "o1");
    assert.deepEqual(fakeCloud._state().lastPopupProvider.customParameters, { prompt: "select_account" });
    await signOut(auth);
    assert.equal((await signInWithCredential(auth, GoogleAuthProvider.credential("gid-1", null))).user.email, "duenio@gmail.com");
    await assert.rejects(signInWithCredential(auth, GoogleAuthProvider.credential("otro", null)), { code: "auth/invalid-credential" });
    fakeCloud.setOnline(false);
    await assert.rejects(signInWithEmailAndPassword(auth, "x@y.z", "p"), { code: "auth/network-request-failed" });
  });
});

describe("fake Firestore", () => {
  test("documents, server timestamps and updates", async () => {
    const ref = doc(db, "tenants", "t1");
    assert.equal((await getDoc(ref)).exists(), false);
    await setDoc(ref, { nombre: "Kiosco", createdAt: serverTimestamp() });
    await updateDoc(ref, { activo: true });
    const snapshot = await getDoc(doc(db, "tenants/t1"));
    assert.equal(snapshot.data().nombre, "Kiosco");
    assert.ok(snapshot.data().createdAt instanceof Timestamp);
    assert.equal(fakeCloud.firestore.get("tenants/t1").activo, true);
    await assert.rejects(updateDoc(doc(db, "tenants", "nope"), { a: 1 }), { code: "not-found" });
    fakeCloud.firestore.failNext("get", "tenants/t1", { code: "permission-denied", message: "Missing or insufficient permissions." });
    await assert.rejects(getDoc(ref), { code: "permission-denied" });
  });

  test("equality filters, order, limit and cursors page through a collection", async () => {
    for (let i = 1; i <= 7; i += 1) {
      fakeCloud.firestore.set(`tenants/t1/productos/p${i}`, { tipo: i % 2 ? "kiosco" : "almacen", orden: 10 - i });
    }
    const base = query(collection(db, "tenants", "t1", "productos"), where("tipo", "==", "kiosco"), orderBy("orden"), limit(2));
    const first = await getDocs(base);
    assert.deepEqual(first.docs.map((d) => d.id), ["p7", "p5"]);
    const second = await getDocs(query(base, startAfter(first.docs[first.docs.length - 1])));
    assert.deepEqual(second.docs.map((d) => d.id), ["p3", "p1"]);
    const third = await getDocs(query(base, startAfter(second.docs[1])));
    assert.equal(third.empty, true);
    const descending = await getDocs(query(collection(db, "tenants/t1/productos"), orderBy("orden", "desc"), limit(1)));
    assert.deepEqual(descending.docs.map((d) => d.id), ["p1"]);
  });

  test("listeners answer at once, then only when what they see changes", async () => {
    const seen = [];
    const stop = onSnapshot(doc(db, "empleados/e1"), (snapshot) => seen.push(snapshot.exists() ? snapshot.data().puedeVerStock : "none"));
    const listSeen = [];
    const stopList = onSnapshot(query(collection(db, "empleados"), where("tenantId", "==", "t1")), (snapshot) => listSeen.push(snapshot.size));
    await new Promise((resolve) => setTimeout(resolve, 0));
    fakeCloud.firestore.set("empleados/e1", { tenantId: "t1", puedeVerStock: false });
    fakeCloud.firestore.set("empleados/e1", { tenantId: "t1", puedeVerStock: false });
    fakeCloud.firestore.set("empleados/e2", { tenantId: "t2" });
    fakeCloud.firestore.merge("empleados/e1", { puedeVerStock: true });
    stop();
    stopList();
    fakeCloud.firestore.set("empleados/e1", { tenantId: "t1", puedeVerStock: false });
    assert.deepEqual(seen, ["none", false, true]);
    assert.deepEqual(listSeen, [0, 1, 1]);
    assert.equal(fakeCloud.firestore.listenerCount(), 0);
  });

  test("a listener error ends the listener", async () => {
    const errors = [];
    fakeCloud.firestore.failNext("get", "empleados/e1", { code: "permission-denied" });
    onSnapshot(doc(db, "empleados/e1"), () => assert.fail("no snapshot expected"), (error) => errors.push(error.code));
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(errors, ["permission-denied"]);
    assert.equal(fakeCloud.firestore.listenerCount(), 0);
  });
});

describe("time zones and es-AR formatting of the node runs", () => {
  test("both zones, 24-hour es-AR when asked for", async () => {
    const moment = new Date(Date.UTC(2024, 0, 5, 2, 30));
    const seen = {};
    for (const zone of TEST_TIME_ZONES) {
      await withTimeZone(zone, () => {
        seen[zone] = [moment.getDate(), new Intl.DateTimeFormat("es-AR", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(moment)];
      });
    }
    assert.deepEqual(seen, { "America/Argentina/Buenos_Aires": [4, "23:30"], UTC: [5, "02:30"] });
    assert.equal(new Intl.NumberFormat("es-AR", { minimumFractionDigits: 2 }).format(1234.5), "1.234,50");
  });
});

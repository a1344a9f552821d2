// The cash screen's own close when the cloud's answer never came, on the panel page in jsdom
// against the fake cash callables (fakes/firebase/cash_backend.js), which close and then lose
// the answer: the screen says the outcome is unknown and reads the open sales again, so it shows
// what the cloud holds; closing again then settles that same close.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { installNetworkPage } from "../helpers/network_page.mjs";
import { signInToCloud } from "../helpers/cloud_session.mjs";
import { deleteDatabase } from "../helpers/indexeddb.mjs";
import { fakeCloud } from "../fakes/firebase/backend.js";
import { installFakeCashCloud } from "../fakes/firebase/cash_backend.js";
import { installFakeSalesCloud } from "../fakes/firebase/sales_backend.js";
import { seed } from "../helpers/local_records.mjs";

const PANEL = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");
const OWNER = { uid: "o1", userId: "o1", tenantId: "t1", kioscoId: "t1", role: "empleador", displayName: "Dueno" };

let page;
let actions;
let cash;
let closure;
let panelState;
let STORES;
let refreshes = 0;
let cloud;

before(async () => {
  page = installNetworkPage({ html: PANEL });
  actions = await import("../../../frontend/js/cash/cash_actions.js");
  cash = await import("../../../frontend/js/cash/cash.js");
  closure = await import("../../../frontend/js/cash/cash_closure.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
  ({ STORES } = await import("../../../frontend/js/core/config.js"));
  const { registerPanelScreens } = await import("../../../frontend/js/panel/panel_screens.js");
  const auth = await import("../../../frontend/js/core/session/auth.js");
  await (await import("../../../frontend/js/core/cloud/cloud_sdk.js")).loadCloudSdk();
  // The screen's refresh: reads the open sales as the cash screen does, draws nothing; counted
  // once it has read them.
  registerPanelScreens({
    refreshCashPanel: async () => {
      panelState.latestOpenSales = await cash.loadScopedOpenSales(auth.getCurrentSession(), "mine");
      refreshes += 1;
    },
  });
  fakeCloud.reset();
  installFakeSalesCloud();
  cloud = installFakeCashCloud();
  await deleteDatabase("quelmarDB");
  signInToCloud(auth);
  panelState.currentUser = OWNER;
  globalThis.confirm = () => true;
  const now = new Date().toISOString();
  await seed(STORES.sales, ["V1", "V2"].map((id) => ({ id, idVenta: id, kioscoId: "t1", userId: "o1", usuarioUid: "o1", tipoPago: "efectivo", total: 50, itemsCount: 1, synced: true, cajaCerrada: false, createdAt: now })));
  cloud.openSales.push(...["V1", "V2"].map((idVenta) => ({ idVenta, usuarioUid: "o1", total: 50, tipoPago: "efectivo" })));
  cloud.loseCloseAnswer = { code: "deadline-exceeded", message: "" };
});
after(() => page.uninstall());

const feedback = () => document.getElementById("cash-feedback").textContent;

// The screen reads the open sales again after the close's answer, without holding it up.
async function until(check, what) {
  const deadline = Date.now() + 20000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`No llego: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

test("a close whose answer was lost: the screen says so and reads the open sales again; closing again settles it", async () => {
  const button = document.getElementById("close-my-sales-btn");
  button.dataset.cashAction = "close";
  panelState.latestCashViewSnapshot = {
    summary: { ownerCashboxActive: true },
    sales: [{ id: "V1", userId: "o1", total: 50 }, { id: "V2", userId: "o1", total: 50 }],
    movements: [],
  };
  await actions.handleCloseMySales({ currentTarget: button });
  assert.equal(feedback(), closure.CLOSE_OUTCOME_UNKNOWN_MESSAGE);
  // The cloud closed both: once read again, the screen no longer shows them as open.
  await until(() => refreshes === 1, "open sales read again");
  assert.deepEqual(panelState.latestOpenSales, []);
  assert.equal(feedback(), closure.CLOSE_OUTCOME_UNKNOWN_MESSAGE);
  assert.equal(cloud.closures.length, 1);

  const settled = await actions.handleCloseMySales({ currentTarget: button });
  assert.equal(cloud.closures.length, 1);
  assert.equal(cloud.closeCalls[1].data.operationId, cloud.closeCalls[0].data.operationId);
  // The same close, settled with its figures: both sales, not an empty one.
  assert.equal(settled?.ok, true);
  await until(() => refreshes === 2, "screen read again after the close");
  assert.equal(feedback(), "Tu caja fue cerrada. Total: $100.00.");
});

// Who may discount at the checkout, and what the pricing controls show for each session.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";

import { installDom } from "../helpers/dom.mjs";

const PANEL = readFileSync(new URL("../../../frontend/panel.html", import.meta.url), "utf8");

let page;
let checkout;
let panelState;
before(async () => {
  page = installDom({ html: PANEL });
  checkout = await import("../../../frontend/js/sales/sale_checkout.js");
  ({ panelState } = await import("../../../frontend/js/panel/panel_state.js"));
});
after(() => page.uninstall());

const $ = (id) => document.getElementById(id);

const SESSIONS = [
  // [name, user, may discount, adjustments enabled, note]
  ["cloud owner", { role: "empleador", tenantId: "t1" }, true, true, "Se aplica despues de promociones y antes del medio de pago."],
  ["cloud employee with the permission", { role: "empleado", tenantId: "t1", puedeAplicarDescuentos: true }, true, true, "Se aplica despues de promociones y antes del medio de pago."],
  ["cloud employee, English twin", { role: "empleado", tenantId: "t1", canApplyDiscounts: true }, true, true, "Se aplica despues de promociones y antes del medio de pago."],
  ["cloud employee, permission as text", { role: "empleado", tenantId: "t1", puedeAplicarDescuentos: "true" }, false, true, "El empleador no habilito el permiso para aplicar descuentos globales."],
  ["desktop-offline owner", { role: "empleador", tenantId: "b1", authMode: "desktop_offline", localOnly: true }, false, false, "Los descuentos y ajustes automáticos requieren una sesión conectada a Cloud."],
];

test("discount and adjustment controls by session", () => {
  localStorage.setItem("kestrova_payment_adjustments_v1::t1", JSON.stringify({ efectivo: 7, virtual: -3 }));
  localStorage.setItem("kestrova_payment_adjustments_v1::b1", JSON.stringify({ efectivo: 7, virtual: -3 }));
  for (const [name, user, mayDiscount, adjustments, note] of SESSIONS) {
    panelState.currentUser = user;
    checkout.initializeSalePricingControls();
    assert.equal(checkout.canCurrentUserApplyGlobalDiscount(), mayDiscount, name);
    assert.equal($("sale-global-discount-value").disabled, !mayDiscount, name);
    assert.equal($("sale-payment-adjustment-efectivo").disabled, !adjustments, name);
    assert.equal($("sale-pricing-adjustments").classList.contains("hidden"), !adjustments, name);
    assert.equal($("sale-global-discount-note").textContent, note, name);
    // Stored adjustments count only in a cloud session.
    assert.deepEqual(
      [$("sale-payment-adjustment-efectivo").value, $("sale-payment-adjustment-virtual").value],
      adjustments ? ["7", "-3"] : ["0", "0"],
      name,
    );
  }
  const labels = [...$("sale-payment-adjustment-efectivo").options].map((option) => option.textContent);
  assert.deepEqual([labels.length, labels[0], labels[50], labels[55], labels[100]], [101, "-50%", "0%", "+5%", "+50%"]);
});

test("opening prices the cart; credit takes no discount; the change line blocks the confirmation", () => {
  panelState.currentUser = { role: "empleador", tenantId: "t1" };
  checkout.initializeSalePricingControls();
  panelState.currentSaleItems = [
    { saleItemId: "p1", saleType: "unidad", quantity: 1, price: 1000, subtotal: 1000, isCustom: false },
    { saleItemId: "c1", saleType: "custom", quantity: 1, price: 300, subtotal: 300, isCustom: true },
  ];
  checkout.openSalePaymentOverlay();
  assert.equal($("sale-payment-overlay").classList.contains("hidden"), false);
  // The business's cash adjustment (+7 %) applies to the eligible part only.
  assert.equal($("sale-payment-total").textContent, "$1370.00");
  assert.equal($("sale-pricing-custom-row").classList.contains("hidden"), false);
  $("sale-global-discount-value").value = "10";
  checkout.recalculateSaleCheckoutPricing({ showErrors: true });
  assert.equal($("sale-payment-total").textContent, "$1263.00");
  assert.equal($("sale-payment-mixed-cash").value, "1263.00");

  checkout.selectSalePaymentType("fiado");
  assert.equal($("sale-global-discount-value").disabled, true);
  assert.equal($("sale-payment-total").textContent, "$1300.00");
  assert.equal($("sale-global-discount-note").textContent, "FIADO no admite descuento global ni ajuste automatico en esta etapa.");
  assert.equal($("sale-payment-confirm-btn").disabled, true, "no credit customer chosen");

  checkout.selectSalePaymentType("efectivo");
  // Unticking "Paga justo" (the listeners are not bound here: the type is chosen again).
  $("sale-payment-exact").checked = false;
  checkout.selectSalePaymentType("efectivo");
  assert.equal($("sale-payment-change").textContent, "Con cuanto paga el cliente?");
  assert.equal($("sale-payment-confirm-btn").disabled, true);

  assert.equal(checkout.closeSalePaymentOverlay(), true);
  assert.equal($("sale-payment-overlay").classList.contains("hidden"), true);
});

// Closing time of a desktop-offline business in the real program under Xvfb: one employee sells
// two units of yerba and a custom line and closes her own cash; the owner ends the other
// employee's shift; the owner sells and closes. Every closure keeps its products, cost and
// profit whichever way it was closed, each closure's detail and PDF name its products (the
// stock screen never opened), and the month's metrics count the day's sales, not the start
// cash, with the right margin; all in whole cents.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

const cents = (amount) => Math.round(Number(amount) * 100);
const YERBA = "7790004000011";
// Ana's closure (start 500 + yerba 200 in cash) and her free sale of 80 in cash, written by her
// close in a closure of their own, as her closure's detail and PDF show them: [label, amount].
// The last line is the total her close's message gave.
const ANA_FREE_SALES = [
  ["Efectivo entregar", "$700.00"],
  ["Ventas libres", "$80.00"],
  ["Ventas libres efectivo", "$80.00"],
  ["Ventas libres virtual", "$0.00"],
  ["Efectivo entregar con ventas libres", "$780.00"],
  ["Total con ventas libres", "$780.00"],
];
const GALLETAS = "7790004000028";

test("desktop-offline closing time in the real shell: own close, shift end, owner close, details, PDFs and the month's metrics", { timeout: 300000 }, async () => {
  const artifacts = artifactsFolder("closing-day");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/closing_day_flow.html" });
  takeShots(shell, xvfb.display, artifacts, { mustSucceed: false });
  try {
    const day = await shell.waitForReport("closing", 270000);
    const { steps } = day;
    assert.equal(steps.ownerStart, "Caja empleador iniciada con $1000.00.");
    assert.match(steps.anaSale, /Total: \$280\.00\./);
    assert.match(steps.brunoSale, /Total: \$250\.00\./);
    assert.match(steps.ownerSale, /Total: \$100\.00\./);
    // Ana's own close: start 500, the yerba 200 and the custom line 80.
    assert.equal(steps.anaClosed, "Tu caja fue cerrada. Total: $780.00.");
    // Her shift ended in the owner's view too: only Bruno's box is left to close.
    assert.equal(steps.employeeTabs.length, 1, JSON.stringify(steps.employeeTabs));
    assert.match(steps.employeeTabs[0], /Bruno Diaz/);
    assert.equal(steps.brunoClosed, "Caja de Bruno Diaz cerrada correctamente.");
    assert.equal(steps.ownerClosed, "Tu caja fue cerrada. Total: $1100.00.");
    assert.equal(day.openSales, 0, "no sale is left open");

    // [start, total, cash, non-cash, cost, profit, units, products] of each closure, in cents.
    // Every closure names its seller as the owner wrote the name, whoever closed the box.
    const byName = Object.fromEntries(day.closures.map((closure) => [closure.username, closure]));
    assert.deepEqual(Object.keys(byName).sort(), ["Ana Sosa", "Bruno Diaz", "ramon@example.com"], JSON.stringify(day.closures));
    const figures = (closure) => [
      cents(closure.inicioCaja), cents(closure.totalCaja), cents(closure.efectivoVentas), cents(closure.virtualEntregar),
      cents(closure.totalCost), cents(closure.profitAmount), closure.itemsCount, closure.products,
    ];
    assert.deepEqual(figures(byName["Ana Sosa"]), [50000, 70000, 20000, 0, 12000, 8000, 2, [[YERBA, 2]]]);
    assert.deepEqual(figures(byName["Bruno Diaz"]), [30000, 55000, 0, 25000, 15000, 10000, 1, [[GALLETAS, 1]]]);
    assert.deepEqual(figures(byName["ramon@example.com"]), [100000, 110000, 10000, 0, 6000, 4000, 1, [[YERBA, 1]]]);
    assert.deepEqual(
      day.customClosures.map((closure) => [closure.username, cents(closure.totalCustom), closure.salesCountCustom]),
      [["Ana Sosa", 8000, 1]],
    );

    // Each closure's detail and PDF name its products.
    const names = { "ana sosa": "Yerba Suave 1kg", "bruno diaz": "Galletas Dulces", "ramon@example.com": "Yerba Suave 1kg" };
    assert.equal(day.details.length, 3);
    for (const { user, detail, pdfPath, feedback } of day.details) {
      const name = names[user.trim().toLowerCase()];
      assert.ok(name, `a closure row of ${user}`);
      assert.ok(detail.includes(name), `${user}'s detail names ${name}:\n${detail}`);
      assert.ok(!detail.includes("ID 779") && !detail.includes("No se encontro"), `${user}'s detail:\n${detail}`);
      assert.ok(pdfPath.endsWith(".pdf") && existsSync(pdfPath), `PDF path: ${pdfPath} (${feedback})`);
      const check = spawnSync("qpdf", ["--check", pdfPath], { encoding: "utf8" });
      assert.equal(check.status, 0, check.stdout + check.stderr);
      const pdfText = spawnSync("pdftotext", ["-layout", pdfPath, "-"], { encoding: "utf8" }).stdout;
      assert.ok(pdfText.includes(name) && !pdfText.includes("ID 779"), `${user}'s PDF names ${name}:\n${pdfText}`);
      // Ana's close took her free sale into a closure of its own: her closure's detail and PDF
      // show it, with the cash she hands over (what her drawer holds) and the total her close's
      // message gave; nobody else's closure has free sales.
      const ana = user.trim().toLowerCase() === "ana sosa";
      for (const [label, amount] of ana ? [["Total", "$700.00"], ...ANA_FREE_SALES] : []) {
        assert.ok(detail.includes(`${label}${amount}`), `${user}'s detail shows ${label} ${amount}:\n${detail}`);
      }
      for (const [label, amount] of ana ? [["Total cierre", "$700.00"], ...ANA_FREE_SALES] : []) {
        assert.ok(pdfText.split("\n").some((line) => line.trim() === `${label}: ${amount}`), `${user}'s PDF shows ${label} ${amount}:\n${pdfText}`);
      }
      assert.equal(detail.includes("Ventas libres"), ana, `${user}'s detail:\n${detail}`);
      assert.equal(pdfText.includes("Ventas libres"), ana, `${user}'s PDF:\n${pdfText}`);
    }
    assert.equal(steps.anaClosed, `Tu caja fue cerrada. Total: ${ANA_FREE_SALES.at(-1)[1]}.`);

    // The month: sales 200 + 250 + 100 = 550 (no start cash), profit 80 + 100 + 40 = 220: 40 %.
    const { metrics } = day;
    assert.equal(metrics.sales, "$550,00");
    assert.equal(metrics.profit, "$220,00");
    assert.equal(metrics.margin, "40.00%");
    assert.equal(metrics.closures, "3");
    assert.equal(metrics.average, "$183,33");
    assert.deepEqual(metrics.ranking, [`Yerba Suave 1kg (${YERBA})`, `Galletas Dulces (${GALLETAS})`]);
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});

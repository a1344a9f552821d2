// A day of cash of a desktop-offline business in the real program under Xvfb: the owner opens
// its box and an employee's shift, the employee sells through the checkout (cash with change and
// non-cash), the owner sells, withdraws, deletes one of the employee's sales and closes both
// boxes; each closure's cash to deliver is its start plus its cash sales less its withdrawals,
// to the cent, and the owner's closure detail is saved as a PDF (qpdf --check, pdftotext).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { test } from "node:test";

import { launchShell } from "./support/shell_harness.mjs";
import { xvfbForFile, artifactsFolder, takeShots } from "./support/flow_test.mjs";

const xvfb = xvfbForFile();

const cents = (amount) => Math.round(Number(amount) * 100);

test("desktop-offline cash day in the real shell: boxes opened, sales, withdrawal, deletion, closures and the closure PDF", { timeout: 240000 }, async () => {
  const artifacts = artifactsFolder("cash-day");
  const shell = launchShell({ display: xvfb.display, page: "__e2e__/cash_day_flow.html" });
  takeShots(shell, xvfb.display, artifacts, { mustSucceed: false });
  try {
    const day = await shell.waitForReport("day", 180000);
    const { steps } = day;
    assert.equal(steps.ownerStart, "Caja empleador iniciada con $5000.50.");
    assert.equal(steps.shift, "Turno iniciado para Ana Sosa. Inicio de caja: $2000.25.");
    assert.equal(steps.employeeSession, "Ana Sosa (empleado)");
    assert.match(steps.cashSale, /Total: \$1584\.15\./);
    assert.match(steps.virtualSale, /Total: \$1250\.75\./);
    assert.match(steps.doomedSale, /Total: \$333\.40\./);
    assert.match(steps.ownerSale, /Total: \$1250\.75\./);
    assert.equal(steps.withdrawal, "Retiro registrado en tu caja por $700.30. Referencia: Pago a <i>proveedor</i>.");
    assert.ok(day.asked.some((message) => message.includes("Disponible actual: $6251.25")), day.asked.join("\n---\n"));

    // Start + cash sales - withdrawals, to the cent; the deleted sale counts nowhere.
    const byName = Object.fromEntries(day.closures.map((closure) => [closure.username, closure]));
    assert.deepEqual(Object.keys(byName).sort(), ["Ana Sosa", "ramon@example.com"], JSON.stringify(day.closures));
    const employee = byName["Ana Sosa"];
    assert.equal(cents(employee.inicioCaja), 200025);
    assert.equal(cents(employee.efectivoVentas), 158415);
    assert.equal(cents(employee.retirosCaja || 0), 0);
    assert.equal(cents(employee.efectivoEntregar), 200025 + 158415);
    assert.equal(cents(employee.virtualEntregar), 125075);
    assert.equal(employee.salesCount, 2);
    // The local owner account's user name is its e-mail.
    const owner = byName["ramon@example.com"];
    assert.equal(cents(owner.inicioCaja), 500050);
    assert.equal(cents(owner.efectivoVentas), 125075);
    assert.equal(cents(owner.retirosCaja), 70030);
    assert.equal(cents(owner.efectivoEntregar), 500050 + 125075 - 70030);
    assert.equal(owner.salesCount, 1);
    assert.equal(day.openSales, 0, "no sale is left open after both closes");
    // The deleted sale gave its unit back: of 20 cookies only the one of the first sale is gone.
    assert.deepEqual(
      day.products.map(({ code, stock }) => [code, stock]).sort(),
      [["7790004000011", 17], ["7790004000028", 19]],
    );
    assert.equal(steps.employeeClosed, "Caja de Ana Sosa cerrada correctamente.");
    assert.equal(steps.ownerClosed, "Tu caja fue cerrada. Total: $5550.95.");
    // The closures table: user, sales, total, cash, non-cash, start.
    assert.deepEqual(day.closureRows.sort(), [
      ["Ana Sosa", "2", "$4835.15", "$3584.40", "$1250.75", "$2000.25"],
      ["ramon@example.com", "1", "$5550.95", "$5550.95", "$0.00", "$5000.50"],
    ]);
    assert.ok(day.detail.includes("$5550.95") && day.detail.includes("$700.30"), day.detail);

    assert.ok(day.pdfPath.endsWith(".pdf") && existsSync(day.pdfPath), `PDF path: ${day.pdfPath} (${day.pdfFeedback})`);
    const check = spawnSync("qpdf", ["--check", day.pdfPath], { encoding: "utf8" });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    const pdfText = spawnSync("pdftotext", ["-layout", day.pdfPath, "-"], { encoding: "utf8" }).stdout;
    for (const expected of ["Detalle de cierre de caja", "Usuario: ramon@example.com", "Yerba Suave 1kg", "Total cierre: $5550.95", "Subtotal productos: $1250.75"]) {
      assert.ok(pdfText.includes(expected), `the PDF holds ${expected}:\n${pdfText}`);
    }
    await shell.waitForReport("done", 60000);
  } finally {
    await shell.stop();
  }
});

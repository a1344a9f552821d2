// Product labels with a CODE128 barcode: drawn with JsBarcode, printed in up to MAX_LABEL_COPIES
// copies from a print window, or saved as an A4 PDF with html2pdf.js. Both libraries load on
// first use.
// Product names reach the labels, the print window and the PDF only as text nodes.

import { EXTERNAL_SCRIPT_LIBRARIES, PRODUCT_WEB_DOMAIN } from "../core/app_settings.js";
import { loadExternalScript } from "../core/page/external_script_loader.js";
import { submitsOnEnter } from "../core/page/enter_submits.js";

const LABEL_ID = "articuloBarcodeid";
const LABEL_NAME_ID = "spanbarcodeId";
const CONTAINER_ID = "etiquetas";
const COUNT_INPUT_ID = "input-cantidad-barcode";
const SVG_NS = "http://www.w3.org/2000/svg";

// Far above a day's labelling (a few A4 sheets), low enough that building the copies never
// freezes the page.
export const MAX_LABEL_COPIES = 500;
export const LABEL_COPIES_LIMIT_MESSAGE = `La cantidad de copias no puede superar ${MAX_LABEL_COPIES}.`;

export const LABEL_STYLES = `
.barcode-container { display: flex; flex-flow: row wrap; align-items: flex-start; justify-content: center; gap: 10px; }
.articuloBarcode { display: flex; flex-direction: column; align-items: center; border: 2px dashed #000; padding: 10px; width: fit-content; break-inside: avoid; page-break-inside: avoid; }
.spanBarcode { font-size: 16px; font-weight: bold; text-align: center; margin-bottom: 4px; }
.barcode { max-width: 100%; height: auto; }
.titleWeb { font-size: 12px; font-weight: 100; }
`;

function doc() {
  return globalThis.document;
}

function alertUser(message) {
  globalThis.alert?.(message);
}

function loadLibrary(key) {
  const library = EXTERNAL_SCRIPT_LIBRARIES[key];
  return loadExternalScript({ src: library.src, globalName: library.globalName, integrity: library.integrity });
}

export async function generarCodigoBarras(element, code) {
  let JsBarcode = null;
  try {
    JsBarcode = await loadLibrary("jsBarcode");
  } catch (error) {
    console.warn("No se pudo cargar JsBarcode:", error?.message ?? error);
  }
  if (typeof JsBarcode !== "function") {
    throw new Error("No se pudo cargar la librería de códigos de barras.");
  }
  const text = String(code ?? "").trim();
  if (!text) {
    throw new Error("El código está vacío.");
  }
  JsBarcode(element, text, {
    format: "CODE128",
    width: 2,
    height: 60,
    displayValue: true,
    fontSize: 14,
    margin: 10,
  });
}

export async function crearArticle(code, productName) {
  const text = String(code ?? "").trim();
  const name = String(productName ?? "").trim();
  if (!text || !name) {
    throw new Error("El producto necesita nombre y código para generar la etiqueta.");
  }
  const page = doc();
  const barcode = page.createElementNS(SVG_NS, "svg");
  barcode.setAttribute("class", "barcode");
  await generarCodigoBarras(barcode, text);

  const article = page.createElement("article");
  article.className = "articuloBarcode";
  article.id = LABEL_ID;
  const nameSpan = page.createElement("span");
  nameSpan.className = "spanBarcode";
  nameSpan.id = LABEL_NAME_ID;
  nameSpan.setAttribute("code", text);
  nameSpan.textContent = name;
  const domain = page.createElement("span");
  domain.className = "titleWeb";
  domain.textContent = PRODUCT_WEB_DOMAIN;
  article.append(nameSpan, barcode, domain);

  page.getElementById(LABEL_ID)?.remove();
  const container = page.getElementById(CONTAINER_ID);
  if (!container) {
    throw new Error("No se encontró el contenedor de etiquetas.");
  }
  container.append(article);
  return article;
}

// The copies as a fresh container: one clone of the label, without its ids, per whole step
// from 0 while below the count (so 2.5 copies print three).
function buildCopies(owner, label, count) {
  const container = owner.createElement("div");
  container.className = "barcode-container";
  for (let index = 0; index < count; index += 1) {
    const copy = owner.importNode(label, true);
    copy.removeAttribute("id");
    for (const inner of copy.querySelectorAll("[id]")) {
      inner.removeAttribute("id");
    }
    container.append(copy);
  }
  return container;
}

function readCount() {
  const raw = doc().getElementById(COUNT_INPUT_ID)?.value;
  if (raw === undefined || raw === null || String(raw).trim() === "") {
    return NaN;
  }
  return Number(raw);
}

export function functionbarcodeImprimir() {
  const count = readCount();
  const label = doc().getElementById(LABEL_ID);
  if (!label) {
    alertUser("No se encontró el elemento");
    return false;
  }
  if (!Number.isFinite(count) || count <= 0) {
    alertUser("Debe ingresar la cantidad de copias");
    return false;
  }
  // Fractions print the next whole number of copies, so the bound is on that number.
  if (Math.ceil(count) > MAX_LABEL_COPIES) {
    alertUser(LABEL_COPIES_LIMIT_MESSAGE);
    return false;
  }
  const printWindow = globalThis.open?.("", "_blank");
  if (!printWindow) {
    alertUser("No se pudo abrir la vista de impresión.");
    return false;
  }
  const printDoc = printWindow.document;
  printDoc.open();
  printDoc.write(
    `<!doctype html><html lang="es"><head><meta charset="utf-8"><title>Imprimir códigos de barras</title>` +
      `<style>body { font-family: Arial, sans-serif; padding: 20px; margin: 0; background: #fff; }${LABEL_STYLES}</style>` +
      `</head><body></body></html>`,
  );
  printDoc.close();
  printDoc.body.append(buildCopies(printDoc, label, count));
  const print = () => {
    printWindow.focus?.();
    printWindow.print?.();
    printWindow.close?.();
  };
  if (printDoc.readyState === "complete") {
    setTimeout(print, 0);
  } else {
    printWindow.addEventListener("load", print, { once: true });
  }
  return true;
}

export function buildLabelPdfFileName(code) {
  const base = String(code ?? "").trim() || "etiquetas";
  return `${base.replace(/[^A-Za-z0-9_-]+/g, "_")}.pdf`;
}

export async function functionbarcodeDownloadPdf() {
  const raw = doc().getElementById(COUNT_INPUT_ID)?.value;
  const count = raw === undefined || raw === null || String(raw).trim() === "" ? 0 : Number(raw);
  const label = doc().getElementById(LABEL_ID);
  if (!label) {
    alertUser("No se encontró el elemento");
    return false;
  }
  if (!Number.isInteger(count) || count < 1) {
    alertUser("Debes ingresar la cantidad de copias");
    return false;
  }
  if (count > MAX_LABEL_COPIES) {
    alertUser(LABEL_COPIES_LIMIT_MESSAGE);
    return false;
  }
  await loadLibrary("html2pdf");
  const html2pdf = globalThis.html2pdf;
  if (typeof html2pdf !== "function") {
    alertUser("No se pudo cargar el generador de PDF. Verifica la conexión e inténtalo nuevamente.");
    return false;
  }
  const code = label.querySelector(".spanBarcode")?.getAttribute("code") ?? "";
  const container = buildCopies(doc(), label, count);
  try {
    await html2pdf()
      .set({
        margin: 10,
        filename: buildLabelPdfFileName(code),
        image: { type: "jpeg", quality: 0.98 },
        html2canvas: { scale: 2, scrollX: 0, scrollY: 0 },
        jsPDF: { unit: "mm", format: "a4", orientation: "portrait" },
      })
      .from(container)
      .save();
    return true;
  } catch (error) {
    console.warn("No se pudo generar el PDF de códigos de barras:", error?.message ?? error);
    alertUser("No se pudo generar el PDF de códigos de barras.");
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Label overlay of the panel page.

function overlay() {
  return doc().getElementById("barcode-options-overlay");
}

export function closeBarcodeLabelOverlay() {
  overlay()?.classList.add("hidden");
}

export function isBarcodeLabelOverlayOpen() {
  const node = overlay();
  return Boolean(node) && !node.classList.contains("hidden");
}

// Builds the label for the product and shows the overlay; a failure reaches the caller, which
// reports it in its own words.
export async function openBarcodeLabelOverlay(code, productName) {
  await crearArticle(code, productName);
  const node = overlay();
  node?.classList.remove("hidden");
  doc().getElementById(COUNT_INPUT_ID)?.focus();
}

let overlayWired = false;

// The overlay's own buttons; Escape and the backdrop are the panel's overlay routing.
export function wireBarcodeLabelOverlay() {
  const node = overlay();
  if (!node || overlayWired) {
    return;
  }
  overlayWired = true;
  doc().getElementById("barcode-options-close")?.addEventListener("click", closeBarcodeLabelOverlay);
  doc().getElementById("barcode-print")?.addEventListener("click", () => functionbarcodeImprimir());
  submitsOnEnter(COUNT_INPUT_ID, "barcode-print", doc());
  doc()
    .getElementById("barcode-download-pdf")
    ?.addEventListener("click", () => {
      functionbarcodeDownloadPdf().catch((error) => {
        console.warn("No se pudo preparar el PDF de codigos de barras:", error?.message ?? error);
        alertUser("No se pudo cargar el generador de PDF. Verifica la conexion e intentalo nuevamente.");
      });
    });
}

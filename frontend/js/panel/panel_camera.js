// The panel's camera scanner owner. The panel always uses its PC layout, which offers no camera
// control, so no camera runs; mode switches and log-out still ask for a stop.

import { isScannerRunning, stopScanner } from "../scanning/scanner.js";
import { panelState } from "./panel_state.js";
import { setAddScanFeedback, setScanFeedback, setStockFeedback } from "./ui.js";

function feedbackFor(mode) {
  if (mode === "add") {
    return setAddScanFeedback;
  }
  if (mode === "stock") {
    return setStockFeedback;
  }
  return setScanFeedback;
}

export async function stopAnyScanner({ targetMode, showMessage = false } = {}) {
  const owner = panelState.cameraOwner;
  if (!owner || !isScannerRunning()) {
    return;
  }
  if (targetMode && targetMode !== owner) {
    return;
  }
  const feedback = feedbackFor(targetMode || owner);
  try {
    await stopScanner();
    for (const id of ["add-scanner-reader", "stock-scanner-reader"]) {
      globalThis.document?.getElementById(id)?.classList.add("hidden");
    }
    if (showMessage) {
      feedback("Camara detenida.", "success");
    }
    panelState.cameraOwner = null;
  } catch (error) {
    console.warn("No se pudo detener la camara:", error?.message ?? error);
    feedback("No se pudo detener la camara.", "error");
  }
}

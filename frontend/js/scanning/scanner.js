// Camera barcode reading through the html5-qrcode library, loaded on first use, and the short
// confirmation tone of a scan. The panel's PC layout offers no camera control, so only screens
// that show one start the camera.

import { EXTERNAL_SCRIPT_LIBRARIES } from "../core/app_settings.js";
import { loadExternalScript } from "../core/page/external_script_loader.js";

export const CAMERA_REPEAT_WINDOW_MS = 1200;

const camera = {
  reader: null,
  scanning: false,
  elementId: "",
  lastCode: "",
  lastCodeAt: 0,
};

function supportedFormats(library) {
  const formats = library?.Html5QrcodeSupportedFormats ?? globalThis.Html5QrcodeSupportedFormats;
  if (!formats) {
    return undefined;
  }
  const wanted = ["EAN_13", "EAN_8", "UPC_A", "UPC_E", "CODE_128", "CODE_39", "ITF"];
  return wanted.map((name) => formats[name]).filter((value) => value !== undefined);
}

// Decides whether a decoded text is a new reading: the same code within 1.2 s of its last
// acceptance is the same label still in front of the camera.
export function acceptCameraCode(decodedText, nowMs = Date.now()) {
  const code = String(decodedText ?? "").trim();
  if (!code) {
    return null;
  }
  if (code === camera.lastCode && nowMs - camera.lastCodeAt < CAMERA_REPEAT_WINDOW_MS) {
    return null;
  }
  camera.lastCode = code;
  camera.lastCodeAt = nowMs;
  return code;
}

export async function startScanner({ elementId, onCode } = {}) {
  const library = EXTERNAL_SCRIPT_LIBRARIES.html5Qrcode;
  const Html5Qrcode = await loadExternalScript({
    src: library.src,
    globalName: library.globalName,
    integrity: library.integrity,
  });
  const target = String(elementId ?? "").trim();
  if (camera.scanning && camera.elementId === target) {
    return;
  }
  if (camera.scanning) {
    await stopScanner();
  }
  if (!camera.reader) {
    const formats = supportedFormats(globalThis);
    camera.reader = formats ? new Html5Qrcode(target, { formatsToSupport: formats }) : new Html5Qrcode(target);
  }
  await camera.reader.start(
    { facingMode: "environment" },
    { fps: 10, qrbox: { width: 280, height: 140 } },
    (decodedText) => {
      const code = acceptCameraCode(decodedText);
      if (code) {
        onCode?.(code);
      }
    },
    () => {},
  );
  camera.scanning = true;
  camera.elementId = target;
}

export async function stopScanner() {
  if (!camera.reader || !camera.scanning) {
    return;
  }
  const reader = camera.reader;
  try {
    await reader.stop();
    reader.clear?.();
  } finally {
    camera.reader = null;
    camera.scanning = false;
  }
}

export function isScannerRunning() {
  return camera.scanning;
}

export function playBeep() {
  const AudioContextClass = globalThis.AudioContext ?? globalThis.webkitAudioContext;
  if (typeof AudioContextClass !== "function") {
    return;
  }
  const context = new AudioContextClass();
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = "sine";
  oscillator.frequency.value = 1000;
  gain.gain.value = 0.1;
  oscillator.connect(gain);
  gain.connect(context.destination);
  oscillator.start();
  setTimeout(() => {
    try {
      oscillator.stop();
    } finally {
      void context.close?.();
    }
  }, 100);
}

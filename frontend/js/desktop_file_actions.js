// Bridge of the file and folder dialogs, text files, opening of paths and links, and the
// default PDF folders.

import { invokeShellCommand, isShellRuntime } from "./shell_runtime.js";

// False-like values give the empty text; anything else its text form, trimmed.
function textOf(value) {
  if (!value) return "";
  return String(value).trim();
}

function refuse(message) {
  return Promise.reject(new Error(message));
}

function normalizeDirectoryMap(answer) {
  const result = {};
  if (answer === null || typeof answer !== "object") return result;
  for (const [key, value] of Object.entries(answer)) {
    const name = textOf(key).toLowerCase();
    if (!name) continue;
    result[name] = textOf(value);
  }
  return result;
}

export function isDesktopFileActionsRuntimeAvailable() {
  return isShellRuntime();
}

export async function openDesktopPath(path) {
  const target = textOf(path);
  if (!target) return refuse("No hay una ruta de archivo para abrir.");
  if (!isShellRuntime()) return refuse("Abrir archivos solo esta disponible en Kestrova Desktop.");
  return invokeShellCommand("desktop_open_path", { path: target });
}

export async function openDesktopContainingFolder(path) {
  const target = textOf(path);
  if (!target) return refuse("No hay una ruta de archivo para ubicar.");
  if (!isShellRuntime()) return refuse("Abrir carpetas solo esta disponible en Kestrova Desktop.");
  return invokeShellCommand("desktop_open_containing_folder", { path: target });
}

export async function openDesktopExternalUrl(url) {
  const target = textOf(url);
  if (!target) return refuse("No hay una URL para abrir.");
  if (!isShellRuntime()) return refuse("Abrir URLs externas solo esta disponible en Kestrova Desktop.");
  return invokeShellCommand("desktop_open_external_url", { url: target });
}

export async function getDesktopDefaultPdfOutputDirectories() {
  if (!isShellRuntime()) {
    return refuse("Las carpetas PDF por defecto solo estan disponibles en Kestrova Desktop.");
  }
  const answer = await invokeShellCommand("desktop_get_default_pdf_output_directories", {});
  return normalizeDirectoryMap(answer);
}

function initialPathPayload(initialPath) {
  const start = textOf(initialPath) || null;
  return { initialPath: start, initial_path: start };
}

export async function pickDesktopDirectory(initialPath = "") {
  if (!isShellRuntime()) return refuse("Elegir carpetas solo esta disponible en Kestrova Desktop.");
  const answer = await invokeShellCommand("desktop_pick_directory", initialPathPayload(initialPath));
  return textOf(answer);
}

export async function pickDesktopFile(initialPath = "") {
  if (!isShellRuntime()) return refuse("Elegir archivos solo esta disponible en Kestrova Desktop.");
  const answer = await invokeShellCommand("desktop_pick_file", initialPathPayload(initialPath));
  return textOf(answer);
}

export async function readDesktopTextFile(path) {
  const target = textOf(path);
  if (!target) return refuse("No hay una ruta de archivo para leer.");
  if (!isShellRuntime()) return refuse("Leer archivos solo esta disponible en Kestrova Desktop.");
  return invokeShellCommand("desktop_read_text_file", { path: target });
}

export async function writeDesktopTextFile(path, contents) {
  const target = textOf(path);
  if (!target) return refuse("No hay una ruta de archivo para guardar.");
  if (!isShellRuntime()) return refuse("Guardar archivos solo esta disponible en Kestrova Desktop.");
  const text = contents === null || contents === undefined ? "" : String(contents);
  return invokeShellCommand("desktop_write_text_file", { path: target, contents: text });
}

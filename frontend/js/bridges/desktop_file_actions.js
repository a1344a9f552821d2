// Bridge of the file and folder dialogs, text files, opening of paths and links, and the
// default PDF folders.

import { invokeShellCommand, isShellRuntime } from "../core/shell/shell_runtime.js";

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

// The same write in pieces, for texts too large to cross to the shell in one message: begin
// answers the handle of the open write, each append adds a piece, commit gives the finished
// file its name as the whole write does, abort drops it. The handle is the shell's own text.
function writeIdOf(writeId) {
  return typeof writeId === "string" ? writeId : "";
}

export async function beginDesktopTextFileWrite(path) {
  const target = textOf(path);
  if (!target) return refuse("No hay una ruta de archivo para guardar.");
  if (!isShellRuntime()) return refuse("Guardar archivos solo esta disponible en Kestrova Desktop.");
  const writeId = await invokeShellCommand("desktop_begin_text_file_write", { path: target });
  if (typeof writeId !== "string" || !writeId) {
    return refuse("El shell no abrio la escritura del archivo.");
  }
  return writeId;
}

export async function appendDesktopTextFileWrite(writeId, contents) {
  if (!writeIdOf(writeId)) return refuse("No hay una escritura de archivo abierta.");
  if (!isShellRuntime()) return refuse("Guardar archivos solo esta disponible en Kestrova Desktop.");
  const text = contents === null || contents === undefined ? "" : String(contents);
  return invokeShellCommand("desktop_append_text_file_write", { writeId, contents: text });
}

export async function commitDesktopTextFileWrite(writeId) {
  if (!writeIdOf(writeId)) return refuse("No hay una escritura de archivo abierta.");
  if (!isShellRuntime()) return refuse("Guardar archivos solo esta disponible en Kestrova Desktop.");
  return invokeShellCommand("desktop_commit_text_file_write", { writeId });
}

export async function abortDesktopTextFileWrite(writeId) {
  if (!writeIdOf(writeId)) return refuse("No hay una escritura de archivo abierta.");
  if (!isShellRuntime()) return refuse("Guardar archivos solo esta disponible en Kestrova Desktop.");
  return invokeShellCommand("desktop_abort_text_file_write", { writeId });
}

// Writes a text given as pieces (any iterable of strings, such as jsonTextPieces). A text of
// one piece goes in one whole write; a longer one in pieces, one bridge call at a time, and a
// failure on the way (of the shell, or of whatever produces the pieces) drops the unfinished
// file before it is passed on, so the final name never holds part of the text. `onPiece`
// hears the number of pieces handed to the shell so far.
export async function writeDesktopTextFileInPieces(path, pieces, { onPiece } = {}) {
  const iterator = pieces[Symbol.iterator]();
  const first = iterator.next();
  const firstText = first.done ? "" : first.value;
  const second = first.done ? first : iterator.next();
  if (second.done) {
    await writeDesktopTextFile(path, firstText);
    onPiece?.(1);
    return;
  }
  const writeId = await beginDesktopTextFileWrite(path);
  let handed = 0;
  try {
    for (const piece of [firstText, second.value]) {
      await appendDesktopTextFileWrite(writeId, piece);
      handed += 1;
      onPiece?.(handed);
    }
    for (let next = iterator.next(); !next.done; next = iterator.next()) {
      await appendDesktopTextFileWrite(writeId, next.value);
      handed += 1;
      onPiece?.(handed);
    }
    await commitDesktopTextFileWrite(writeId);
  } catch (error) {
    try {
      await abortDesktopTextFileWrite(writeId);
    } catch (abortError) {
      console.warn("No se pudo descartar el archivo a medio escribir.", abortError);
    }
    throw error;
  } finally {
    iterator.return?.();
  }
}

import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import * as files from "../../../frontend/js/desktop_file_actions.js";
import { installFakeShell, removeFakeShell } from "../support/fake_shell.mjs";

afterEach(removeFakeShell);

const rejectsWith = (promise, message) =>
  assert.rejects(promise, (error) => error instanceof Error && error.message === message);

// [function, argument, empty-input message, outside-the-shell message, command]
const pathFunctions = [
  [files.openDesktopPath, "No hay una ruta de archivo para abrir.", "Abrir archivos solo esta disponible en Kestrova Desktop.", "desktop_open_path", "path"],
  [files.openDesktopContainingFolder, "No hay una ruta de archivo para ubicar.", "Abrir carpetas solo esta disponible en Kestrova Desktop.", "desktop_open_containing_folder", "path"],
  [files.openDesktopExternalUrl, "No hay una URL para abrir.", "Abrir URLs externas solo esta disponible en Kestrova Desktop.", "desktop_open_external_url", "url"],
  [files.readDesktopTextFile, "No hay una ruta de archivo para leer.", "Leer archivos solo esta disponible en Kestrova Desktop.", "desktop_read_text_file", "path"],
];

for (const [fn, emptyMessage, outsideMessage, command, key] of pathFunctions) {
  test(`${fn.name}: input first, then the shell, then the command`, async () => {
    for (const blank of ["", "   ", null, undefined, 0, false, NaN]) {
      await rejectsWith(fn(blank), emptyMessage);
    }
    await rejectsWith(fn("/tmp/a.json"), outsideMessage);

    const shell = installFakeShell({ [command]: "respuesta" });
    for (const blank of ["  \t"]) await rejectsWith(fn(blank), emptyMessage);
    assert.equal(await fn("  /tmp/a.json  "), "respuesta");
    assert.deepEqual(shell.calls, [{ command, payload: { [key]: "/tmp/a.json" } }]);
  });
}

test("a shell failure passes through unchanged", async () => {
  installFakeShell({ desktop_read_text_file: { reject: "No se pudo leer el archivo: x" } });
  await assert.rejects(files.readDesktopTextFile("/x"), (reason) => reason === "No se pudo leer el archivo: x");
});

test("writeDesktopTextFile sends contents as text; only null and undefined are empty", async () => {
  await rejectsWith(files.writeDesktopTextFile(" ", "x"), "No hay una ruta de archivo para guardar.");
  await rejectsWith(files.writeDesktopTextFile("/a", "x"), "Guardar archivos solo esta disponible en Kestrova Desktop.");
  const shell = installFakeShell({ desktop_write_text_file: null });
  for (const contents of [0, false, null, undefined, "  con blancos  ", 12.5]) {
    assert.equal(await files.writeDesktopTextFile("/a", contents), null);
  }
  assert.deepEqual(shell.calls.map((c) => c.payload.contents), ["0", "false", "", "", "  con blancos  ", "12.5"]);
});

test("pickers check only the shell and send both initial-path keys", async () => {
  await rejectsWith(files.pickDesktopFile(""), "Elegir archivos solo esta disponible en Kestrova Desktop.");
  await rejectsWith(files.pickDesktopFile("/x"), "Elegir archivos solo esta disponible en Kestrova Desktop.");
  await rejectsWith(files.pickDesktopDirectory(), "Elegir carpetas solo esta disponible en Kestrova Desktop.");

  const shell = installFakeShell({ desktop_pick_directory: null, desktop_pick_file: "  /home/a/backup.json " });
  assert.equal(await files.pickDesktopDirectory("   "), "");
  assert.equal(await files.pickDesktopFile(" /home/a "), "/home/a/backup.json");
  assert.deepEqual(shell.calls, [
    { command: "desktop_pick_directory", payload: { initialPath: null, initial_path: null } },
    { command: "desktop_pick_file", payload: { initialPath: "/home/a", initial_path: "/home/a" } },
  ]);
});

test("default PDF folders: keys trimmed and lower-cased, blanks dropped, later keys win", async () => {
  await rejectsWith(files.getDesktopDefaultPdfOutputDirectories(), "Las carpetas PDF por defecto solo estan disponibles en Kestrova Desktop.");
  const answers = [
    { "  Ventas ": "  /home/a/Documents/Kestrova/Ventas  " },
    null,
    { "": "/x", "  ": "/y", caja: "", CAJA: "/c" },
  ];
  const shell = installFakeShell({ desktop_get_default_pdf_output_directories: () => answers.shift() });
  assert.deepEqual(await files.getDesktopDefaultPdfOutputDirectories(), { ventas: "/home/a/Documents/Kestrova/Ventas" });
  assert.deepEqual(await files.getDesktopDefaultPdfOutputDirectories(), {});
  assert.deepEqual(await files.getDesktopDefaultPdfOutputDirectories(), { caja: "/c" });
  assert.deepEqual(shell.calls[0].payload, {});
});

test("isDesktopFileActionsRuntimeAvailable follows the shell test", () => {
  assert.equal(files.isDesktopFileActionsRuntimeAvailable(), false);
  installFakeShell({});
  assert.equal(files.isDesktopFileActionsRuntimeAvailable(), true);
});

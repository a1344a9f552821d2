import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import * as files from "../../../frontend/js/bridges/desktop_file_actions.js";
import { installFakeShell, removeFakeShell } from "../helpers/fake_shell.mjs";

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

test("writes in pieces: input first, then the shell, then the command with the shell's handle", async () => {
  await rejectsWith(files.beginDesktopTextFileWrite("  "), "No hay una ruta de archivo para guardar.");
  await rejectsWith(files.beginDesktopTextFileWrite("/a.json"), "Guardar archivos solo esta disponible en Kestrova Desktop.");
  for (const fn of [files.appendDesktopTextFileWrite, files.commitDesktopTextFileWrite, files.abortDesktopTextFileWrite]) {
    for (const missing of ["", null, undefined, 7]) {
      await rejectsWith(fn(missing, "x"), "No hay una escritura de archivo abierta.");
    }
    await rejectsWith(fn("w1", "x"), "Guardar archivos solo esta disponible en Kestrova Desktop.");
  }

  const shell = installFakeShell({
    desktop_begin_text_file_write: "w1",
    desktop_append_text_file_write: null,
    desktop_commit_text_file_write: null,
    desktop_abort_text_file_write: null,
  });
  assert.equal(await files.beginDesktopTextFileWrite("  /home/a/b.json "), "w1");
  assert.equal(await files.appendDesktopTextFileWrite("w1", 0), null);
  assert.equal(await files.appendDesktopTextFileWrite("w1", null), null);
  assert.equal(await files.commitDesktopTextFileWrite("w1"), null);
  assert.equal(await files.abortDesktopTextFileWrite("w1"), null);
  assert.deepEqual(shell.calls, [
    { command: "desktop_begin_text_file_write", payload: { path: "/home/a/b.json" } },
    { command: "desktop_append_text_file_write", payload: { writeId: "w1", contents: "0" } },
    { command: "desktop_append_text_file_write", payload: { writeId: "w1", contents: "" } },
    { command: "desktop_commit_text_file_write", payload: { writeId: "w1" } },
    { command: "desktop_abort_text_file_write", payload: { writeId: "w1" } },
  ]);
  shell.answers.desktop_begin_text_file_write = null;
  await rejectsWith(files.beginDesktopTextFileWrite("/a"), "El shell no abrio la escritura del archivo.");
});

// A shell whose writes in pieces end up in `files` on commit only.
function piecewiseShell(overrides = {}) {
  const written = new Map();
  const open = new Map();
  let next = 0;
  const shell = installFakeShell({
    desktop_write_text_file: ({ path, contents }) => void written.set(path, contents) ?? null,
    desktop_begin_text_file_write: ({ path }) => {
      const id = `w${(next += 1)}`;
      open.set(id, { path, text: "" });
      return id;
    },
    desktop_append_text_file_write: ({ writeId, contents }) => {
      open.get(writeId).text += contents;
      return null;
    },
    desktop_commit_text_file_write: ({ writeId }) => {
      const { path, text } = open.get(writeId);
      open.delete(writeId);
      written.set(path, text);
      return null;
    },
    desktop_abort_text_file_write: ({ writeId }) => void open.delete(writeId) ?? null,
    ...overrides,
  });
  return { shell, written, open, commands: () => shell.calls.map((call) => call.command) };
}

test("writeDesktopTextFileInPieces: one piece is one whole write, more go in pieces in order", async () => {
  const one = piecewiseShell();
  const heard = [];
  await files.writeDesktopTextFileInPieces("/b/uno.json", ["{}"], { onPiece: (n) => heard.push(n) });
  await files.writeDesktopTextFileInPieces("/b/vacio.json", []);
  assert.deepEqual(one.commands(), ["desktop_write_text_file", "desktop_write_text_file"]);
  assert.deepEqual([...one.written], [["/b/uno.json", "{}"], ["/b/vacio.json", ""]]);
  assert.deepEqual(heard, [1]);
  removeFakeShell();

  const many = piecewiseShell();
  const pieces = ['{"a":', '"Almacén ', '😀"', "}"];
  await files.writeDesktopTextFileInPieces("/b/varios.json", pieces.values(), { onPiece: (n) => heard.push(n) });
  assert.deepEqual(many.commands(), [
    "desktop_begin_text_file_write",
    ...pieces.map(() => "desktop_append_text_file_write"),
    "desktop_commit_text_file_write",
  ]);
  assert.equal(many.written.get("/b/varios.json"), pieces.join(""));
  assert.deepEqual(heard, [1, 1, 2, 3, 4]);
  assert.equal(many.open.size, 0);
});

// Whatever fails half-way (the shell refusing a piece, the pieces' own maker, the commit), the
// unfinished file is dropped and the first failure is what the caller gets, even when the drop
// fails too.
test("writeDesktopTextFileInPieces: a failure half-way drops the unfinished file and passes on", async () => {
  function* piecesThatBreak() {
    yield "uno";
    yield "dos";
    throw new TypeError("Do not know how to serialize a BigInt");
  }
  const cases = [
    ["a refused piece", ["a", "b", "c"], { desktop_append_text_file_write: ({ contents }) => { if (contents === "b") throw "No se pudo guardar el archivo: No space left on device (os error 28)"; return null; } }, "No se pudo guardar el archivo: No space left on device (os error 28)"],
    ["a failing maker", null, {}, "Do not know how to serialize a BigInt"],
    ["a refused commit", ["a", "b"], { desktop_commit_text_file_write: { reject: "No se pudo guardar el archivo: Is a directory (os error 21)" } }, "No se pudo guardar el archivo: Is a directory (os error 21)"],
    ["a failing drop too", null, { desktop_abort_text_file_write: { reject: "sin respuesta" } }, "Do not know how to serialize a BigInt"],
  ];
  const warn = console.warn;
  console.warn = () => {};
  try {
    for (const [name, pieces, overrides, message] of cases) {
      const fake = piecewiseShell(overrides);
      await assert.rejects(
        files.writeDesktopTextFileInPieces("/b/roto.json", pieces ?? piecesThatBreak()),
        (error) => (error?.message ?? error) === message,
        name,
      );
      assert.equal(fake.written.size, 0, name);
      assert.deepEqual(fake.commands().at(-1), "desktop_abort_text_file_write", name);
      assert.deepEqual(fake.shell.calls.at(-1).payload, { writeId: "w1" }, name);
      removeFakeShell();
    }
  } finally {
    console.warn = warn;
  }
});

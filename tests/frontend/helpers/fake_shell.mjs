// A fake of the shell's injected global object for node tests: records every call and answers
// from a table. A table entry is a value (resolves), a function (called with the payload; its
// result or thrown value decides), or { reject: message } (rejects with the plain text, as the
// real shell does).

export function installFakeShell(answers = {}, { internals = true } = {}) {
  const calls = [];
  const invoke = async (command, payload) => {
    calls.push({ command, payload });
    if (!Object.prototype.hasOwnProperty.call(answers, command)) {
      throw `Command ${command} not found`;
    }
    const answer = answers[command];
    if (answer && typeof answer === "object" && "reject" in answer) {
      throw answer.reject;
    }
    return typeof answer === "function" ? answer(payload) : answer;
  };
  globalThis.__KESTROVA__ = { core: { invoke } };
  if (internals) {
    globalThis.__KESTROVA_INTERNALS__ = {};
  }
  return {
    calls,
    answers,
    uninstall: removeFakeShell,
  };
}

// "Outside the shell": no global object, no internals.
export function removeFakeShell() {
  delete globalThis.__KESTROVA__;
  delete globalThis.__KESTROVA_INTERNALS__;
}

// FAKE ways the answer of a callable never reaches the page, for any callable the fake back end
// answers (install the callables first). The next call of `name` only is interrupted:
//
//   import { interruptNextCall } from ".../fakes/firebase/call_interruptions.js";
//   interruptNextCall("registerCashMovement", "lost");        carried out, then deadline-exceeded
//   interruptNextCall("registerCashMovement", "cut");         carried out, then a bare "internal"
//                                                             (how the SDK tells a connection lost
//                                                             in mid-call)
//   interruptNextCall("registerCashMovement", "never_sent");  not carried out; deadline-exceeded
//   const held = interruptNextCall("registerCashMovement", "held");
//     await held.arrived;   the call waits before it is carried out...
//     held.release();       ...until released: then carried out and answered (release({ lost:
//                           true }) carries it out and loses the answer)
// Plain browser-compatible ES module.

import { fakeCloud } from "./backend.js";

export const CALL_INTERRUPTIONS = Object.freeze(["lost", "cut", "never_sent", "held"]);

const LOST = { code: "deadline-exceeded", message: "deadline-exceeded" };
const CUT = { code: "internal", message: "internal" };

export function interruptNextCall(name, how) {
  if (!CALL_INTERRUPTIONS.includes(how)) {
    throw new Error(`Unknown interruption: ${how}`);
  }
  const callables = fakeCloud._state().callables;
  const original = callables.get(name);
  if (typeof original !== "function") {
    throw new Error(`No callable ${name} to interrupt`);
  }
  let arrive;
  let gate;
  const held = {
    arrived: new Promise((resolve) => {
      arrive = resolve;
    }),
    release({ lost = false } = {}) {
      gate?.({ lost });
    },
  };
  callables.set(name, async (data, context) => {
    callables.set(name, original);
    arrive();
    if (how === "never_sent") {
      throw LOST;
    }
    if (how === "held") {
      const { lost } = await new Promise((resolve) => {
        gate = resolve;
      });
      const answer = await original(data, context);
      if (lost) {
        throw LOST;
      }
      return answer;
    }
    await original(data, context);
    throw how === "cut" ? CUT : LOST;
  });
  return held;
}

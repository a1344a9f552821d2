// Every way a callable's answer can fail to reach the page, crossed with what the person does
// next: press again on the same page, reload it, or press on a second page of the same device.

import { CALL_INTERRUPTIONS } from "../fakes/firebase/call_interruptions.js";

export const NEXT_STEPS = Object.freeze(["again", "reload", "second page"]);

export function interruptionCases() {
  return CALL_INTERRUPTIONS.flatMap((how) => NEXT_STEPS.map((next) => [how, next]));
}

// The code under test warns about every lost answer; the cases would bury the test's own output.
export async function withWarningsSilenced(run) {
  const warn = console.warn;
  console.warn = () => {};
  try {
    return await run();
  } finally {
    console.warn = warn;
  }
}

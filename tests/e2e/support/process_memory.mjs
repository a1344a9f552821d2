// The resident memory of a process of the program, from /proc: now, and at its peak since the
// peak was last reset (the tests run as root, so they may reset it).

import { readFileSync, writeFileSync } from "node:fs";

const MiB = 1024 * 1024;

function statusField(pid, field) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const match = status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
  if (!match) throw new Error(`no ${field} in /proc/${pid}/status`);
  return (Number(match[1]) * 1024) / MiB;
}

// Resident memory now, in MiB.
export const residentMiB = (pid) => statusField(pid, "VmRSS");

// The highest resident memory since the last reset, in MiB.
export const peakResidentMiB = (pid) => statusField(pid, "VmHWM");

// Starts a new peak from the memory resident now.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
}

// Waits until the process's resident memory is at most `limitMiB`, or the deadline passes; the
// last figure read either way.
export async function residentWithin(pid, limitMiB, deadlineMs) {
  const end = Date.now() + deadlineMs;
  let now = residentMiB(pid);
  while (now > limitMiB && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    now = residentMiB(pid);
  }
  return now;
}

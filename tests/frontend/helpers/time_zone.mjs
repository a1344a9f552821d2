// The two time zones every date-dependent test runs in, and a helper that switches the zone of
// this process for the length of a callback (node reads TZ again when it changes).

export const TEST_TIME_ZONES = Object.freeze(["America/Argentina/Buenos_Aires", "UTC"]);

export async function withTimeZone(zone, callback) {
  const previous = process.env.TZ;
  process.env.TZ = zone;
  try {
    return await callback();
  } finally {
    if (previous === undefined) {
      delete process.env.TZ;
    } else {
      process.env.TZ = previous;
    }
  }
}

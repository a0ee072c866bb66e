/** Platform timestamps: one reading for every card, a time that names no zone being UTC. */

// Date, optional time with seconds and fraction, optional zone: read here so that every web view agrees.
const ISO =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/i;
const ZONED = /(?:z|[+-]\d{2}:?\d{2})$/i;

function zoneOffsetMinutes(zone: string | undefined): number {
  if (zone === undefined || zone.toUpperCase() === "Z") return 0;
  const sign = zone.startsWith("-") ? -1 : 1;
  const digits = zone.slice(1).replace(":", "");
  return sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2) || "0"));
}

function parseIso(match: RegExpExecArray): number {
  const [, y, mo, d, h = "0", mi = "0", s = "0", fraction = "0", zone] = match;
  const month = Number(mo);
  const day = Number(d);
  const hour = Number(h);
  const minute = Number(mi);
  const second = Number(s);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return NaN;
  const ms = Number(`0.${fraction}`) * 1000;
  const utc = Date.UTC(Number(y), month - 1, day, hour, minute, second, Math.round(ms));
  // A day that does not exist (2 月 30 日) would roll over; refuse it instead.
  if (new Date(utc).getUTCDate() !== day) return NaN;
  return utc - zoneOffsetMinutes(zone) * 60_000;
}

/** Milliseconds since the epoch, or NaN; a time that names no zone counts as UTC. */
export function parseTimestamp(text: unknown): number {
  if (typeof text !== "string" || text.trim() === "") return NaN;
  const trimmed = text.trim();
  const match = ISO.exec(trimmed);
  if (match !== null) return parseIso(match);
  return Date.parse(ZONED.test(trimmed) ? trimmed : `${trimmed}Z`);
}

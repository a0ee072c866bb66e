/** Platform timestamps (a time without a zone is UTC), their display, and the pace of review polls. */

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

const DATE_TIME = new Intl.DateTimeFormat("zh-CN", {
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hour12: false,
});
const DATE = new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "2-digit", day: "2-digit" });

function formatWith(format: Intl.DateTimeFormat, text: string | null | undefined): string {
  if (typeof text !== "string" || text === "") return "—";
  const ms = parseTimestamp(text);
  return Number.isNaN(ms) ? text : format.format(ms);
}

/** Local month, day, hour and minute; an unreadable text as it is; "—" for none. */
export function formatDateTime(text: string | null | undefined): string {
  return formatWith(DATE_TIME, text);
}

/** Local year, month and day; an unreadable text as it is; "—" for none. */
export function formatDate(text: string | null | undefined): string {
  return formatWith(DATE, text);
}

const pad = (n: number) => String(n).padStart(2, "0");

/** Today's local date as YYYY-MM-DD. */
export function todayIso(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The review time promised when the platform names none. */
export const DEFAULT_REVIEW_SLA_HOURS = 48;

const MINUTE = 60_000;
export const FAST_POLL_MS = MINUTE;
export const SLOW_POLL_MS = 10 * MINUTE;
const FAST_POLL_WINDOW_MS = 30 * MINUTE;

/** Every minute during the first half hour after submission, then every 10 minutes. */
export function reviewPollInterval(submittedAt: string | null | undefined, now: number): number {
  const submitted = parseTimestamp(submittedAt);
  if (Number.isNaN(submitted)) return SLOW_POLL_MS;
  return now - submitted < FAST_POLL_WINDOW_MS ? FAST_POLL_MS : SLOW_POLL_MS;
}

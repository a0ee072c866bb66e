/** The display of platform timestamps, and the pace of review polls. */

import { MONTH_DAY_TIME } from "../../widgets/format";
import { parseTimestamp } from "../shared/timestamps";

const DATE = new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "2-digit", day: "2-digit" });

function formatWith(format: Intl.DateTimeFormat, text: string | null | undefined): string {
  if (typeof text !== "string" || text === "") return "—";
  const ms = parseTimestamp(text);
  return Number.isNaN(ms) ? text : format.format(ms);
}

/** Local month, day, hour and minute; an unreadable text as it is; "—" for none. */
export function formatDateTime(text: string | null | undefined): string {
  return formatWith(MONTH_DAY_TIME, text);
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
const FAST_POLL_MS = MINUTE;
const SLOW_POLL_MS = 10 * MINUTE;
const FAST_POLL_WINDOW_MS = 30 * MINUTE;

/** Every minute during the first half hour after submission, then every 10 minutes. */
export function reviewPollInterval(submittedAt: string | null | undefined, now: number): number {
  const submitted = parseTimestamp(submittedAt);
  if (Number.isNaN(submitted)) return SLOW_POLL_MS;
  return now - submitted < FAST_POLL_WINDOW_MS ? FAST_POLL_MS : SLOW_POLL_MS;
}

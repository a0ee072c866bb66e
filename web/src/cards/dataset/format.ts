/** Text formats of the dataset request card: byte counts, row counts, platform time stamps, countdowns. */

import { parseTimestamp } from "../shared/timestamps";

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** Bytes as "{x} GB" (two decimals), "{x} MB" (one), "{x} KB" (none) or "{n} B"; "—" for no number. */
export function formatStorageBytes(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return "—";
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  if (bytes >= KB) return `${(bytes / KB).toFixed(0)} KB`;
  return `${bytes} B`;
}

const STAMP = new Intl.DateTimeFormat("zh-CN", {
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

/** A platform time stamp in local date and 24-hour time; "—" when empty, unchanged when unreadable. */
export function formatStamp(text: unknown): string {
  if (typeof text !== "string" || text.trim() === "") return "—";
  const ms = parseTimestamp(text);
  return Number.isNaN(ms) ? text : STAMP.format(new Date(ms));
}

/** Whole seconds left until `expiresAt`, never negative (a started second counts). */
export function secondsLeft(expiresAt: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAt - now) / 1000));
}

/** "{minutes}:{seconds}", both with two digits at least. */
export function formatCountdown(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`;
}

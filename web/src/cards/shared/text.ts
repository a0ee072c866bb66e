/** Number and text formatting for cards and prompts, and reading JSON out of AI answers. */

import { isPlainObject } from "../../values";

const COUNT_FORMAT = new Intl.NumberFormat("zh-CN");

/** A count with digit grouping; "—" for none. */
export function formatCount(n: number | null | undefined): string {
  return typeof n === "number" && Number.isFinite(n) ? COUNT_FORMAT.format(n) : "—";
}

/** A share as a percentage: up to 1 it is a fraction, above 1 it is already in percent. */
export function formatPercent(x: number | null | undefined, digits = 1): string {
  if (typeof x !== "number" || !Number.isFinite(x)) return "—";
  return `${ratePercent(x).toFixed(digits)}%`;
}

/** A share in percent, read as `formatPercent` reads it. */
export function ratePercent(x: number): number {
  return x <= 1 ? x * 100 : x;
}

/** Keeps the user's text from breaking the comma- and bar-separated lines of a prompt. */
export function sanitizeForPrompt(text: string): string {
  return text.replace(/,/g, "，").replace(/\|/g, "／").replace(/\t/g, " ");
}

const FENCE = /```(?:json)?([\s\S]*?)```/i;

/** The inside of the first fenced code block, or null when there is none. */
export function firstFencedBlock(text: string): string | null {
  const match = FENCE.exec(text);
  return match === null ? null : (match[1] ?? "");
}

/** The fenced block first, when there is one, then the whole text. */
export function jsonCandidates(text: string): string[] {
  const trimmed = text.trim();
  const fenced = firstFencedBlock(trimmed);
  return fenced === null ? [trimmed] : [fenced, trimmed];
}

/**
 * The JSON object in an AI answer: the stretch from the first "{" to the
 * last "}" of the fenced block, else of the whole answer. Never throws.
 */
export function extractJsonObject(text: string): Record<string, unknown> | null {
  for (const candidate of jsonCandidates(text)) {
    const start = candidate.indexOf("{");
    const end = candidate.lastIndexOf("}");
    if (start < 0 || end < start) continue;
    try {
      const value = JSON.parse(candidate.slice(start, end + 1)) as unknown;
      if (isPlainObject(value)) return value;
    } catch {
      // The next candidate may still hold it.
    }
  }
  return null;
}

/** Members whose values are samples of the data; the AI sees only how many there are. */
export const SAMPLE_KEYS: readonly string[] = [
  "values",
  "bounds",
  "hits",
  "codes",
  "examples",
  "sample",
  "levels",
  "mapping",
  "map",
];

const SAMPLE: ReadonlySet<string> = new Set(SAMPLE_KEYS);
const LIST_LIMIT = 20;

function sampleSize(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  if (isPlainObject(value)) return Object.keys(value).length;
  return 1;
}

/** Describes parameters without their sample values: samples become counts, lists are cut to 20 scalars. */
export function summarisePayload(object: Readonly<Record<string, unknown>>): Record<string, unknown> {
  const summary: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(object)) {
    if (SAMPLE.has(key)) {
      summary[`${key}_n`] = sampleSize(value);
    } else if (typeof value === "number" || typeof value === "boolean" || typeof value === "string") {
      summary[key] = value;
    } else if (Array.isArray(value)) {
      summary[key] = value
        .filter((entry) => typeof entry === "string" || typeof entry === "number")
        .slice(0, LIST_LIMIT);
    } else if (isPlainObject(value)) {
      summary[key] = summarisePayload(value);
    }
  }
  return summary;
}

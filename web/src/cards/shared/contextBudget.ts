/**
 * Keeps AI payloads of controlled projects inside a byte budget: sample-value
 * keys go first, then the largest lists are shortened and long texts cut,
 * always on a copy, until the payload's JSON text fits. A refusal as too
 * large is answered once more against the limit it names.
 */
import { RequestError, errorText } from "../../api/errors";
import { asFiniteNumber, asObject, asText, isPlainObject } from "../../values";
import type { ComplianceTier } from "./compliance";

const DEFAULT_BUDGET_BYTES = 16_384;
const BUDGET_HEADROOM = 0.1;
/** Added by chat-based callers to the UTF-8 size of their system prompt. */
export const PROMPT_RESERVE_STEP = 512;
const LONG_TEXT_UNITS = 256;
const RETRY_SHRINK = 0.85;
const PASS_LIMIT = 10_000;

/** Keys that carry sample values; removed at any depth. */
const sampleValueKeys: readonly string[] = [
  "sample", "samples", "sample_values", "sample_rows", "examples", "example_values", "values", "raw",
  "raw_rows", "records", "head", "preview", "top_values", "levels", "hits", "codes", "bounds", "mapping", "map",
];

export interface TrimResult {
  readonly payload: unknown;
  readonly bytesBefore: number;
  readonly bytesAfter: number;
  readonly target: number;
  readonly trimmed: boolean;
  readonly overBudget: boolean;
  readonly notes: readonly string[];
}

export interface TrimOptions {
  readonly headroom?: number;
  readonly reserve?: number;
  readonly protect?: readonly string[];
  readonly dropKeys?: readonly string[];
}

/** The form in which the analysis cards keep an error in their data. */
export interface ErrorRecord {
  readonly code: string;
  readonly message: string;
}

const encoder = new TextEncoder();

export function utf8Bytes(text: string): number {
  return encoder.encode(text).length;
}

/** UTF-8 bytes of the value's compact JSON text; 0 when it has none. */
export function jsonBytes(value: unknown): number {
  const text = JSON.stringify(value) as string | undefined;
  return text === undefined ? 0 : utf8Bytes(text);
}

type Container = Record<string, unknown> | unknown[];

const childPath = (parent: string, key: string) => (parent === "" ? key : `${parent}.${key}`);
const indexPath = (parent: string, index: number) => `${parent}[${index}]`;

/** Calls `visit` for every entry below `value`, parents before their contents. */
function walk(
  value: unknown,
  path: string,
  topKey: string | null,
  visit: (container: Container, key: string | number, path: string, topKey: string | null) => boolean,
): void {
  if (Array.isArray(value)) {
    value.forEach((item, index) => {
      const at = indexPath(path, index);
      if (visit(value, index, at, topKey)) walk(item, at, topKey, visit);
    });
  } else if (isPlainObject(value)) {
    for (const key of Object.keys(value)) {
      const at = childPath(path, key);
      const top = topKey ?? (path === "" ? key : null);
      if (visit(value, key, at, top)) walk(value[key], at, top, visit);
    }
  }
}

function removeKeys(copy: unknown, drop: ReadonlySet<string>): string[] {
  const removed: string[] = [];
  walk(copy, "", null, (container, key, path) => {
    if (typeof key === "string" && drop.has(key)) {
      delete (container as Record<string, unknown>)[key];
      removed.push(path);
      return false;
    }
    return true;
  });
  return removed;
}

interface Candidate {
  readonly container: Container;
  readonly key: string | number;
  readonly path: string;
  readonly bytes: number;
  readonly isList: boolean;
}

/** The candidate groups in the order they are cut from. */
function candidateGroups(copy: unknown, protect: ReadonlySet<string>): Candidate[][] {
  const groups: Candidate[][] = [[], [], [], []];
  walk(copy, "", null, (container, key, path, topKey) => {
    const value = (container as Record<string | number, unknown>)[key];
    const guarded = topKey !== null && protect.has(topKey) ? 2 : 0;
    if (Array.isArray(value) && value.length > 1) {
      groups[guarded].push({ container, key, path, bytes: jsonBytes(value), isList: true });
    } else if (typeof value === "string" && value.length > LONG_TEXT_UNITS) {
      groups[guarded + 1].push({ container, key, path, bytes: utf8Bytes(value), isList: false });
    }
    return true;
  });
  return groups;
}

function largest(group: readonly Candidate[]): Candidate {
  return group.reduce((best, next) => (next.bytes > best.bytes ? next : best));
}

/** How many elements a list of n keeps after one cut: its last quarter goes, at least one each way. */
export function shortenedLength(n: number): number {
  return Math.max(1, n - Math.max(1, Math.floor(n / 4)));
}

export function trimPayload(payload: unknown, maxBytes: number, options: TrimOptions = {}): TrimResult {
  const headroom = options.headroom ?? BUDGET_HEADROOM;
  const target = Math.max(0, Math.floor(maxBytes * (1 - headroom)) - (options.reserve ?? 0));
  const protect = new Set(options.protect ?? []);
  const text = JSON.stringify(payload) as string | undefined;
  const bytesBefore = text === undefined ? 0 : utf8Bytes(text);
  const copy: unknown = text === undefined ? undefined : JSON.parse(text);

  const notes: string[] = [];
  const removed = removeKeys(copy, new Set(options.dropKeys ?? sampleValueKeys));
  if (removed.length > 0) {
    const more = removed.length > 4 ? ` 等 ${removed.length} 处` : "";
    notes.push(`去掉样本值键 ${removed.slice(0, 4).join("、")}${more}`);
  }

  const cuts = new Map<string, { from: number; to: number }>();
  let current = jsonBytes(copy);
  for (let pass = 0; current > target && pass < PASS_LIMIT; pass += 1) {
    const group = candidateGroups(copy, protect).find((candidates) => candidates.length > 0);
    if (group === undefined) break;
    const pick = largest(group);
    const slot = pick.container as Record<string | number, unknown>;
    const value = slot[pick.key] as unknown[] | string;
    const from = value.length;
    const to = pick.isList ? shortenedLength(from) : LONG_TEXT_UNITS;
    slot[pick.key] = pick.isList ? (value as unknown[]).slice(0, to) : `${(value as string).slice(0, LONG_TEXT_UNITS - 1)}…`;
    const earlier = cuts.get(pick.path);
    cuts.set(pick.path, { from: earlier?.from ?? from, to });
    current = jsonBytes(copy);
  }
  for (const [path, { from, to }] of cuts) notes.push(`${path}: ${from}→${to}`);

  return {
    payload: copy,
    bytesBefore,
    bytesAfter: current,
    target,
    trimmed: current !== bytesBefore || removed.length > 0 || cuts.size > 0,
    overBudget: current > target,
    notes,
  };
}

/** The byte limit for a second attempt after a refusal as too large; null for any other error. */
export function budgetFromRefusal(error: unknown): number | null {
  if (!(error instanceof RequestError) || error.code !== "context_too_large") return null;
  const outer = asObject(error.detail);
  for (const place of [error.detail, outer?.detail]) {
    const limit = asFiniteNumber(asObject(place)?.max_bytes);
    if (limit !== null && limit > 0) return Math.floor(limit);
  }
  return DEFAULT_BUDGET_BYTES;
}

const kilobytes = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB`;

export function trimNote(trim: TrimResult, maxBytes: number): string | null {
  if (!trim.trimmed) return null;
  const head = `受控档位上下文预算 ${kilobytes(maxBytes)}：已裁剪 ${kilobytes(trim.bytesBefore)} → ${kilobytes(trim.bytesAfter)}`;
  if (trim.notes.length === 0) return head;
  const more = trim.notes.length > 3 ? " …" : "";
  return `${head}（${trim.notes.slice(0, 3).join("；")}${more}）`;
}

export interface BudgetRequest<T> {
  readonly tier: ComplianceTier;
  readonly payload: Record<string, unknown>;
  /** The caller's call, with the payload to send and the attempt (0, then 1 after a refusal as too large). */
  readonly send: (payload: Record<string, unknown>, attempt: 0 | 1) => Promise<T>;
  readonly maxBytes?: number;
  readonly reserve?: number;
  readonly protect?: readonly string[];
}

export interface BudgetRun<T> {
  readonly result: T;
  readonly trim: TrimResult | null;
  readonly maxBytes: number;
  readonly note: string | null;
}

export async function sendWithBudget<T>(request: BudgetRequest<T>): Promise<BudgetRun<T>> {
  const budget = request.maxBytes ?? DEFAULT_BUDGET_BYTES;
  if (request.tier !== "controlled") {
    return { result: await request.send(request.payload, 0), trim: null, maxBytes: budget, note: null };
  }
  const attempt = async (maxBytes: number, number: 0 | 1): Promise<BudgetRun<T>> => {
    const trim = trimPayload(request.payload, maxBytes, { reserve: request.reserve, protect: request.protect });
    const result = await request.send(trim.payload as Record<string, unknown>, number);
    return { result, trim, maxBytes, note: trimNote(trim, maxBytes) };
  };
  try {
    return await attempt(budget, 0);
  } catch (error) {
    const limit = budgetFromRefusal(error);
    if (limit === null) throw error;
    return attempt(limit === budget ? Math.floor(limit * RETRY_SHRINK) : limit, 1);
  }
}

/** An error record as stored in card data; null when there is none. */
export function readErrorRecord(value: unknown): ErrorRecord | null {
  const source = asObject(value);
  if (source === null) return null;
  return { code: asText(source.code, "error"), message: asText(source.message) };
}

export function toErrorRecord(error: unknown): ErrorRecord {
  if (error instanceof RequestError) return { code: error.code, message: error.message };
  return { code: "error", message: errorText(error) };
}

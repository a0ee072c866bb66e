/** What the engine reports before imputation: missing rates per column and the catalogue of methods. */

import { roleOf, type ColumnProfile } from "../shared/columns";
import { ratePercent } from "../shared/text";
import { asFiniteNumber, asObject, asObjectList, asText, asTextList, nonEmptyText } from "../../values";

export interface MissingSummaryEntry {
  readonly col: string;
  /** A fraction; a value above 1 is a percentage. */
  readonly rate: number;
  readonly mechanism_hint: string;
}

export interface ImputationOption {
  readonly method_id: string;
  /** The engine's method name. */
  readonly method: string;
  readonly label_zh: string;
  readonly applicable_cols: readonly string[];
  readonly why: string;
  readonly est_time_s: number;
  readonly est_memory_mb: number;
  readonly caveats: readonly string[];
  /** Why the method cannot be used here; null when it can. */
  readonly disabled_reason: string | null;
}

export const FIT_SCOPES = ["train_only", "fold_train_only", "all_rows", "within_group"] as const;

export type FitScope = (typeof FIT_SCOPES)[number];

const DEFAULT_FIT_SCOPE: FitScope = "train_only";
export const DEFAULT_SEED = 42;

/** The method recorded when nothing is imputed. */
export const NO_IMPUTATION = "IM00";
const COMPLETE_CASES = "IM01";
const PREFERRED_METHOD = "IM03";

export function isFitScope(value: unknown): value is FitScope {
  return typeof value === "string" && (FIT_SCOPES as readonly string[]).includes(value);
}

/** The engine's entries; one without a column name is dropped. */
export function readMissingSummary(value: unknown): MissingSummaryEntry[] {
  return asObjectList(value).flatMap((entry) =>
    typeof entry.col === "string" ? [{ col: entry.col, rate: asFiniteNumber(entry.rate) ?? 0, mechanism_hint: asText(entry.mechanism_hint) }] : [],
  );
}

/** The catalogue; an entry without a method id is dropped. */
export function readOptions(value: unknown): ImputationOption[] {
  return asObjectList(value).flatMap((entry) => {
    if (typeof entry.method_id !== "string") return [];
    return [
      {
        method_id: entry.method_id,
        method: asText(entry.method),
        label_zh: asText(entry.label_zh, entry.method_id),
        applicable_cols: asTextList(entry.applicable_cols),
        why: asText(entry.why),
        est_time_s: asFiniteNumber(entry.est_time_s) ?? 0,
        est_memory_mb: asFiniteNumber(entry.est_memory_mb) ?? 0,
        caveats: asTextList(entry.caveats),
        disabled_reason: nonEmptyText(entry.disabled_reason),
      },
    ];
  });
}

export const isAvailable = (option: ImputationOption): boolean => option.disabled_reason === null;

/** The available method with that id, or null. */
export function availableMethod(options: readonly ImputationOption[], methodId: unknown): ImputationOption | null {
  return options.find((option) => option.method_id === methodId && isAvailable(option)) ?? null;
}

/**
 * The main method to start from: IM03 when available; else the first
 * available method that imputes (not IM00 or IM01); else the first
 * available; else IM00.
 */
export function defaultMethod(options: readonly ImputationOption[]): string {
  const available = options.filter(isAvailable);
  if (available.some((option) => option.method_id === PREFERRED_METHOD)) return PREFERRED_METHOD;
  const imputing = available.find((option) => option.method_id !== NO_IMPUTATION && option.method_id !== COMPLETE_CASES);
  return (imputing ?? available[0])?.method_id ?? NO_IMPUTATION;
}

/** The entries with missing values. */
export const missingEntries = (summary: readonly MissingSummaryEntry[]): MissingSummaryEntry[] =>
  summary.filter((entry) => entry.rate > 0);

/** What the card lists: the columns with missing values, highest rate first; or every entry in engine order. */
export function shownEntries(summary: readonly MissingSummaryEntry[], showAll: boolean): MissingSummaryEntry[] {
  if (showAll) return [...summary];
  return missingEntries(summary).sort((a, b) => b.rate - a.rate);
}

/** A rate as a bar width in percent, capped at 100; above 40 % the bar warns. */
export function rateBar(rate: number): { readonly width: number; readonly warn: boolean } {
  const percent = ratePercent(rate);
  // Compared in percent, so that a rate the engine gives as 1.5 (%) does not warn.
  return { width: Math.min(100, Math.max(0, percent)), warn: percent > 40 };
}

/** The seed as typed: a base-10 integer, else the default. */
export function parseSeed(text: string): number {
  const seed = Number.parseInt(text, 10);
  return Number.isFinite(seed) ? seed : DEFAULT_SEED;
}

/** Per-column methods after one select: "按主方法" (the empty choice) removes the column's entry. */
export function withOverride(
  overrides: Readonly<Record<string, string>>,
  column: string,
  methodId: string,
): Record<string, string> {
  const next = { ...overrides };
  if (methodId === "") delete next[column];
  else next[column] = methodId;
  return next;
}

/** Per-column methods as stored; anything but column → text is dropped. */
function readOverrides(value: unknown): Record<string, string> {
  const source = asObject(value);
  if (source === null) return {};
  return Object.fromEntries(Object.entries(source).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
}

/** The card data once the catalogue has been read; a method already chosen stays when still available. */
export function catalogueData(
  summary: readonly MissingSummaryEntry[],
  options: readonly ImputationOption[],
  chosen: unknown,
): Readonly<Record<string, unknown>> {
  const available = options.filter(isAvailable).length;
  return {
    missing_summary: summary,
    options,
    options_loaded: true,
    method_id: availableMethod(options, chosen)?.method_id ?? defaultMethod(options),
    summary: `${missingEntries(summary).length} 列缺失 · ${available}/${options.length} 方法可用`,
  };
}

/** Roles whose columns are never imputed. */
export const PROTECTED_ROLES: readonly string[] = ["id", "weight", "psu", "strata", "time", "target"];

/** The columns that take no part in imputation: protected roles and target candidates. */
export function protectedColumnNames(columns: readonly ColumnProfile[]): string[] {
  return columns
    .filter((column) => {
      const role = roleOf(column);
      return column.is_target_candidate || (role !== null && PROTECTED_ROLES.includes(role));
    })
    .map((column) => column.name);
}

/** What the user has chosen so far, before execution. */
export interface WorkingSelection {
  readonly method_id: string;
  readonly per_column_override: Readonly<Record<string, string>>;
  readonly fit_scope: FitScope;
  readonly random_seed: number;
  /** The main method came from the AI. */
  readonly fromAi: boolean;
}

/** The card's stored state: what the engine reported and the selection so far. */
export interface ImputationData extends WorkingSelection {
  readonly summary: readonly MissingSummaryEntry[];
  readonly options: readonly ImputationOption[];
  readonly loaded: boolean;
  readonly recommendation: string | null;
}

export function readImputationData(data: Readonly<Record<string, unknown>>): ImputationData {
  const seed = data.random_seed;
  return {
    summary: readMissingSummary(data.missing_summary),
    options: readOptions(data.options),
    loaded: data.options_loaded === true,
    method_id: asText(data.method_id),
    per_column_override: readOverrides(data.per_column_override),
    fit_scope: isFitScope(data.fit_scope) ? data.fit_scope : DEFAULT_FIT_SCOPE,
    random_seed: typeof seed === "number" && Number.isInteger(seed) ? seed : DEFAULT_SEED,
    fromAi: data.proposal_source === "ai",
    recommendation: typeof data.recommendation_ai === "string" ? data.recommendation_ai : null,
  };
}

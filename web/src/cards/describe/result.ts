/** The engine's description of a dataset (Table 1, figures, correlations, missingness, warnings), read tolerantly. */

import {
  asFiniteNumber,
  asList,
  asObject,
  asObjectList,
  asText,
  asTextList,
  isPlainObject,
  nonEmptyText,
  toText,
  type PlainObject,
} from "../../values";
import { readArtifacts, type Artifact } from "../shared/artifacts";

export interface Table1Row {
  readonly variable: string;
  /** Null for a row without levels. */
  readonly level: string | null;
  readonly overall: string;
  readonly groups: readonly string[];
  readonly p_or_note: string;
}

export interface Table1 {
  /** The grouping column, or null. */
  readonly group_by: string | null;
  readonly weighted: boolean;
  /** "none", "taylor" or another method name. */
  readonly variance_method: string;
  readonly rows: readonly Table1Row[];
}

export interface CorrelationPair {
  readonly a: string;
  readonly b: string;
  readonly r: number;
}

export interface MissingRate {
  readonly column: string;
  readonly rate: number;
}

export interface DescribeView {
  readonly table1: Table1;
  readonly figures: readonly Artifact[];
  readonly tables: readonly Artifact[];
  readonly distributions: number;
  readonly correlation: { readonly method: string; readonly pairs: readonly CorrelationPair[]; readonly artifact_id: string | null };
  readonly missingness: { readonly by_column: readonly MissingRate[]; readonly pattern_artifact: string | null };
  readonly warnings: readonly string[];
  readonly digest: PlainObject;
  /** One label per group of Table 1. */
  readonly groupLabels: readonly string[];
}

/** True for a result that can be shown: an object with an object `table1`. */
export function isDescribeResult(value: unknown): value is PlainObject {
  return isPlainObject(value) && isPlainObject(value.table1);
}

/** A cell as text; a missing cell is empty. */
function cell(value: unknown): string {
  if (typeof value === "boolean") return String(value);
  return toText(value);
}

function readRow(value: unknown): Table1Row | null {
  const row = asObject(value);
  if (row === null) return null;
  return {
    variable: cell(row.variable),
    level: row.level === null || row.level === undefined || row.level === "" ? null : cell(row.level),
    overall: cell(row.overall),
    groups: asList(row.groups).map(cell),
    p_or_note: cell(row.p_or_note),
  };
}

function readTable1(value: unknown): Table1 {
  const table = asObject(value) ?? {};
  return {
    group_by: nonEmptyText(table.group_by),
    weighted: table.weighted === true,
    variance_method: asText(table.variance_method, "none"),
    rows: asList(table.rows).flatMap((row) => readRow(row) ?? []),
  };
}

function readPairs(value: unknown): CorrelationPair[] {
  return asList(value).flatMap((entry) => {
    if (!Array.isArray(entry)) return [];
    const r = asFiniteNumber(entry[2]);
    return r === null ? [] : [{ a: cell(entry[0]), b: cell(entry[1]), r }];
  });
}

function readRates(value: unknown): MissingRate[] {
  return asObjectList(value).flatMap((entry) =>
    typeof entry.column === "string" ? [{ column: entry.column, rate: asFiniteNumber(entry.rate) ?? 0 }] : [],
  );
}

const GROUP_LABEL_SOURCES = ["group_levels", "group_labels", "groups", "levels"] as const;

/**
 * The names of Table 1's groups: the first list among `table1.group_levels`
 * and the digest's `group_levels`, `group_labels`, `groups` and `levels`
 * that has as many entries as the first row has groups; else "组 1", "组 2", ….
 */
export function groupLabels(result: PlainObject): string[] {
  return labelsOf(result, readTable1(result.table1));
}

function labelsOf(result: PlainObject, table1: Table1): string[] {
  const table = asObject(result.table1) ?? {};
  const digest = asObject(result.digest) ?? {};
  const count = table1.rows[0]?.groups.length ?? 0;
  const lists = [table.group_levels, ...GROUP_LABEL_SOURCES.map((key) => digest[key])];
  const fitting = lists.find((list): list is unknown[] => Array.isArray(list) && list.length === count);
  if (fitting !== undefined) return fitting.map((entry) => (isPlainObject(entry) || Array.isArray(entry) ? JSON.stringify(entry) : String(entry)));
  return Array.from({ length: count }, (_, k) => `组 ${k + 1}`);
}

export function readDescribeResult(result: PlainObject): DescribeView {
  const correlation = asObject(result.correlation) ?? {};
  const missingness = asObject(result.missingness) ?? {};
  const table1 = readTable1(result.table1);
  return {
    table1,
    figures: readArtifacts(result.figures),
    tables: readArtifacts(result.tables),
    distributions: asList(result.distributions).length,
    correlation: {
      method: asText(correlation.method),
      pairs: readPairs(correlation.top_pairs),
      artifact_id: nonEmptyText(correlation.artifact_id),
    },
    missingness: {
      by_column: readRates(missingness.by_column),
      pattern_artifact: nonEmptyText(missingness.pattern_artifact),
    },
    warnings: asTextList(result.warnings),
    digest: asObject(result.digest) ?? {},
    groupLabels: labelsOf(result, table1),
  };
}

/** A correlation strong enough that both columns should not enter one model. */
export const isStrongCorrelation = (r: number): boolean => Math.abs(r) >= 0.8;

export const TABS = [
  { id: "table1", label: "Table 1" },
  { id: "dist", label: "分布" },
  { id: "corr", label: "相关" },
  { id: "missing", label: "缺失" },
  { id: "warn", label: "警告" },
] as const;

export type TabId = (typeof TABS)[number]["id"];

/** The count a tab shows beside its name, or null for tabs without one. */
export function tabCount(view: DescribeView, tab: TabId): number | null {
  switch (tab) {
    case "dist":
      return view.distributions;
    case "missing":
      return view.missingness.by_column.filter((entry) => entry.rate > 0).length;
    case "warn":
      return view.warnings.length;
    default:
      return null;
  }
}

/**
 * The result's figures and tables by artifact id (a figure before a table of
 * the same id, the first of repeated ids): made once per result, so that each
 * of hundreds of tiles finds its artifact at once.
 */
export function artifactLookup(view: Pick<DescribeView, "figures" | "tables">): ReadonlyMap<string, Artifact> {
  const lookup = new Map<string, Artifact>();
  for (const artifact of [...view.figures, ...view.tables]) {
    if (!lookup.has(artifact.artifact_id)) lookup.set(artifact.artifact_id, artifact);
  }
  return lookup;
}

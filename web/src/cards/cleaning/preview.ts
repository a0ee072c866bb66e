/**
 * The engine's trial run of the enabled rules. Its sample rows are row-level
 * data: they are shown on this machine only and never reach a prompt.
 */

import { asFiniteNumber, asObject, isPlainObject, type PlainObject } from "../../values";

export interface CleaningPreview {
  readonly rows_before: number;
  readonly rows_after: number;
  /** Rule id to affected rows; numeric entries only. */
  readonly per_rule_affected: Readonly<Record<string, number>>;
  /** At most the first `SAMPLE_KEPT` rows. */
  readonly sample: readonly PlainObject[];
}

const SAMPLE_KEPT = 200;
const SAMPLE_SHOWN_ROWS = 50;
const SAMPLE_SHOWN_COLUMNS = 10;

/** The numeric members of an object, in order. */
export function numericEntries(value: unknown): Record<string, number> {
  const entries: Record<string, number> = {};
  for (const [key, member] of Object.entries(asObject(value) ?? {})) {
    const number = asFiniteNumber(member);
    if (number !== null) entries[key] = number;
  }
  return entries;
}

export function readCleaningPreview(value: unknown): CleaningPreview {
  const record = asObject(value) ?? {};
  const sample = Array.isArray(record.sample) ? record.sample.filter(isPlainObject).slice(0, SAMPLE_KEPT) : [];
  return {
    rows_before: asFiniteNumber(record.rows_before) ?? 0,
    rows_after: asFiniteNumber(record.rows_after) ?? 0,
    per_rule_affected: numericEntries(record.per_rule_affected),
    sample,
  };
}

export function previewHeading(preview: CleaningPreview): string {
  return `预览影响 · ${preview.rows_before} → ${preview.rows_after} 行（−${preview.rows_before - preview.rows_after}）`;
}

export interface SampleTable {
  readonly columns: readonly string[];
  /** Cell texts; null for a value shown as "NULL". */
  readonly rows: readonly (readonly (string | null)[])[];
  readonly note: string;
}

const cellText = (value: unknown): string | null => {
  if (value === null || value === undefined) return null;
  return typeof value === "object" ? JSON.stringify(value) : String(value);
};

/** The cut of the sample that is shown: the first 10 keys of the first row, the first 50 rows. */
export function sampleTable(preview: CleaningPreview): SampleTable | null {
  const first = preview.sample[0];
  if (first === undefined) return null;
  const columns = Object.keys(first).slice(0, SAMPLE_SHOWN_COLUMNS);
  const rows = preview.sample.slice(0, SAMPLE_SHOWN_ROWS).map((row) => columns.map((column) => cellText(row[column])));
  return {
    columns,
    rows,
    note: `样例 ${preview.sample.length} 行（≤${SAMPLE_KEPT}；仅本机展示，不进 AI）· 前 ${columns.length} 列`,
  };
}

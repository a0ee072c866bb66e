/** The profile of an engine dataset (its columns and size), read from the engine's project record. */

import { asFiniteNumber, asList, asObject, asObjectList, asText, asTextList, nonEmptyText } from "../../values";

export interface ColumnProfile {
  readonly name: string;
  readonly dtype: string;
  readonly n_missing: number | null;
  readonly n_unique: number | null;
  readonly is_target_candidate: boolean;
  readonly role: string | null;
  readonly role_suggestion: string | null;
  /** How many kinds of sentinel value the column holds. */
  readonly sentinel_hits: number;
  readonly range_flags: readonly string[];
}

export interface DatasetProfile {
  readonly columns: readonly ColumnProfile[];
  readonly n_rows: number;
}

export const EMPTY_PROFILE: DatasetProfile = { columns: [], n_rows: 0 };

export function readColumnProfile(value: unknown): ColumnProfile {
  const record = asObject(value) ?? {};
  return {
    name: asText(record.name),
    dtype: asText(record.dtype),
    n_missing: asFiniteNumber(record.n_missing),
    n_unique: asFiniteNumber(record.n_unique),
    is_target_candidate: record.is_target_candidate === true,
    role: nonEmptyText(record.role),
    role_suggestion: nonEmptyText(record.role_suggestion),
    sentinel_hits: asList(record.sentinel_hits).length,
    range_flags: asTextList(record.range_flags),
  };
}

/** The columns and row count of one dataset of the engine's project; empty when it is not listed. */
export function datasetProfile(project: unknown, datasetId: string): DatasetProfile {
  const found = asObjectList(asObject(project)?.datasets).find((dataset) => dataset.dataset_id === datasetId);
  if (found === undefined) return EMPTY_PROFILE;
  return {
    columns: asList(found.columns).map(readColumnProfile),
    n_rows: asFiniteNumber(found.n_rows) ?? 0,
  };
}

/** The column's role, else the role the engine suggests. */
export const roleOf = (column: ColumnProfile): string | null => column.role ?? column.role_suggestion;

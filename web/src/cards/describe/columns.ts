/** The columns of one engine dataset, as the imputation and descriptive-statistics cards read them. */

import { asFiniteNumber, asObject, asText } from "../../values";

export interface ColumnInfo {
  readonly name: string;
  readonly dtype: string;
  readonly n_unique: number | null;
  readonly is_target_candidate: boolean;
  readonly role: string | null;
  readonly role_suggestion: string | null;
}

const roleName = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

export function readColumn(value: unknown): ColumnInfo {
  const record = asObject(value) ?? {};
  return {
    name: asText(record.name),
    dtype: asText(record.dtype),
    n_unique: asFiniteNumber(record.n_unique),
    is_target_candidate: record.is_target_candidate === true,
    role: roleName(record.role),
    role_suggestion: roleName(record.role_suggestion),
  };
}

/** The columns of the dataset with that id in the engine's project record; none when it is not listed. */
export function datasetColumns(project: unknown, datasetId: string): ColumnInfo[] {
  const datasets = asObject(project)?.datasets;
  if (!Array.isArray(datasets)) return [];
  const found = datasets.map(asObject).find((dataset) => dataset !== null && dataset.dataset_id === datasetId);
  if (found === undefined || found === null || !Array.isArray(found.columns)) return [];
  return found.columns.map(readColumn).filter((column) => column.name !== "");
}

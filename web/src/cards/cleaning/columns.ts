/** The columns the cleaning rules never drop. */

import { roleOf, type ColumnProfile } from "../shared/columns";

/** Roles whose columns the survey design and the analysis depend on: never dropped. */
export const PROTECTED_ROLES: readonly string[] = ["id", "weight", "psu", "strata", "time"];

/** "{name}({role})" for each column with a protected role. */
export function protectedColumns(columns: readonly ColumnProfile[]): string[] {
  return columns.flatMap((column) => {
    const role = roleOf(column);
    return role !== null && PROTECTED_ROLES.includes(role) ? [`${column.name}(${role})`] : [];
  });
}

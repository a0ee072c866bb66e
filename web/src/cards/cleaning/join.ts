/**
 * Joining the package's supplementary tables before cleaning: the engine's
 * join plan, the user's switch and selection, the join request of the
 * cleaning job, and what the job reports back. A local, deterministic step:
 * nothing here goes to the AI.
 */

import { RequestError } from "../../api/errors";
import { asFiniteNumber, asObject, asText, asTextList, nonEmptyText, type PlainObject } from "../../values";
import { JOIN_LEVEL_LABELS } from "./supplement";

export type JoinLevel = "unit" | "admission" | "group";
export type JoinSource = "manifest" | "auto" | "forced";

export interface SupplementTable {
  readonly template_id: string;
  readonly file: string;
  readonly rows: number | null;
  /** Prefix of the table's added columns. */
  readonly prefix: string;
  readonly columns: readonly string[];
  readonly manifest_join_key: string | null;
  readonly unit_of_analysis: string | null;
  readonly join_key: string | null;
  readonly join_level: JoinLevel | null;
  readonly join_source: JoinSource | null;
  /** Fractions 0 to 1. */
  readonly overlap_unit: number | null;
  readonly overlap_admission: number | null;
  readonly overlap_group: number | null;
  readonly skipped_reason: string | null;
  readonly note: string | null;
}

export interface SupplementPlan {
  readonly dataset_id: string;
  readonly available: boolean;
  readonly unit_key: string | null;
  readonly admission_key: string | null;
  readonly group_key: string | null;
  readonly tables: readonly SupplementTable[];
  readonly join: JoinLevel | "auto";
  /** Cap on added columns. */
  readonly max_columns: number;
}

const LEVELS: readonly JoinLevel[] = ["unit", "admission", "group"];
const SOURCES: readonly JoinSource[] = ["manifest", "auto", "forced"];

const oneOf = <T extends string>(value: unknown, allowed: readonly T[]): T | null =>
  allowed.includes(value as T) ? (value as T) : null;

function readTable(record: PlainObject): SupplementTable {
  return {
    template_id: asText(record.template_id),
    file: asText(record.file),
    rows: asFiniteNumber(record.rows),
    prefix: asText(record.prefix),
    columns: asTextList(record.columns),
    manifest_join_key: nonEmptyText(record.manifest_join_key),
    unit_of_analysis: nonEmptyText(record.unit_of_analysis),
    join_key: nonEmptyText(record.join_key),
    join_level: oneOf(record.join_level, LEVELS),
    join_source: oneOf(record.join_source, SOURCES),
    overlap_unit: asFiniteNumber(record.overlap_unit),
    overlap_admission: asFiniteNumber(record.overlap_admission),
    overlap_group: asFiniteNumber(record.overlap_group),
    skipped_reason: nonEmptyText(record.skipped_reason),
    note: nonEmptyText(record.note),
  };
}

/** The entries that are objects with a text `template_id`. */
function tableRecords(value: unknown): PlainObject[] {
  if (!Array.isArray(value)) return [];
  return value.map(asObject).filter((entry): entry is PlainObject => entry !== null && typeof entry.template_id === "string");
}

/** The join plan; null for an answer that is not an object or has no boolean `available`. */
export function readSupplementPlan(value: unknown): SupplementPlan | null {
  const record = asObject(value);
  if (record === null || typeof record.available !== "boolean") return null;
  return {
    dataset_id: asText(record.dataset_id),
    available: record.available,
    unit_key: nonEmptyText(record.unit_key),
    admission_key: nonEmptyText(record.admission_key),
    group_key: nonEmptyText(record.group_key),
    tables: tableRecords(record.tables).map(readTable),
    join: oneOf(record.join, LEVELS) ?? "auto",
    max_columns: asFiniteNumber(record.max_columns) ?? 200,
  };
}

/** The plan, or the error a plan request ends with when the answer cannot be read. */
export function planOrError(value: unknown): SupplementPlan {
  const plan = readSupplementPlan(value);
  if (plan === null) throw new RequestError(0, "bad_plan", "supplement/plan 返回了无法解析的结构");
  return plan;
}

export const isJoinable = (table: SupplementTable): boolean => table.join_level !== null && table.skipped_reason === null;

/**
 * The tables that can be joined, in plan order. Without a plan the detector's
 * list stands in, and the engine judges each table when the job runs.
 */
export function joinableSet(plan: SupplementPlan | null, available: readonly string[]): string[] {
  if (plan === null) return [...available];
  return plan.available ? plan.tables.filter(isJoinable).map((table) => table.template_id) : [];
}

export interface JoinChoice {
  readonly on: boolean;
  /** Selected template ids, in selection order. */
  readonly tables: readonly string[];
}

/**
 * The switch and selection: the stored choice where there is one (tables that
 * cannot be joined drop out), else everything joinable.
 */
export function initialChoice(joinable: readonly string[], storedOn: unknown, storedTables: unknown): JoinChoice {
  return {
    on: typeof storedOn === "boolean" ? storedOn : joinable.length > 0,
    tables: Array.isArray(storedTables) ? asTextList(storedTables).filter((id) => joinable.includes(id)) : [...joinable],
  };
}

/** Turning the switch on with nothing joinable selected selects every joinable table; off keeps the list. */
export function switchJoin(choice: JoinChoice, on: boolean, joinable: readonly string[]): JoinChoice {
  const noneSelected = !choice.tables.some((id) => joinable.includes(id));
  return { on, tables: on && noneSelected ? [...joinable] : choice.tables };
}

export function tickTable(choice: JoinChoice, templateId: string, ticked: boolean): JoinChoice {
  const rest = choice.tables.filter((id) => id !== templateId);
  return { ...choice, tables: ticked ? [...rest, templateId] : rest };
}

/** The selected tables that can be joined; none while the switch is off. */
export function selectedJoinable(choice: JoinChoice, joinable: readonly string[]): string[] {
  return choice.on ? choice.tables.filter((id) => joinable.includes(id)) : [];
}

export interface JoinRequest {
  readonly tables: readonly string[];
  readonly join: "auto";
}

/** The `supplement` of the execute body, or null when nothing is to be joined. */
export function joinRequest(choice: JoinChoice, joinable: readonly string[]): JoinRequest | null {
  const tables = selectedJoinable(choice, joinable);
  return tables.length === 0 ? null : { tables, join: "auto" };
}

/** The note at the switch's right. */
export function joinCountNote(
  loading: boolean,
  plan: SupplementPlan | null,
  available: readonly string[],
  choice: JoinChoice,
): string {
  if (loading) return "读取连接键…";
  if (plan === null) return `${available.length} 张待并入`;
  const joinable = joinableSet(plan, available);
  const blocked = available.length - joinable.length;
  const note = `${selectedJoinable(choice, joinable).length} / ${joinable.length} 张将并入`;
  return blocked > 0 ? `${note} · ${blocked} 张不可并入` : note;
}

export interface JoinKeys {
  readonly unit: string;
  readonly admission: string;
  readonly group: string;
}

export function joinKeys(plan: SupplementPlan | null): JoinKeys {
  return {
    unit: plan?.unit_key ?? "unit_row_id",
    admission: plan?.admission_key ?? "admission_row_id",
    group: plan?.group_key ?? "group_id",
  };
}

export function levelText(level: JoinLevel | null, keys: JoinKeys): string {
  switch (level) {
    case "unit":
      return `逐分析单位并入（${keys.unit}）`;
    case "admission":
      return `逐住院并入（${keys.admission}；同一住院的多条分析单位共享聚合值）`;
    case "group":
      return `逐个体并入（${keys.group}；同一个体的多条分析单位共享聚合值）`;
    case null:
      return "不并入";
  }
}

export function levelTag(level: JoinLevel | null): { text: string; style: string } {
  if (level === null) return { text: "跳过", style: "exc" };
  return { text: `join_level=${level}`, style: level === "group" ? "unc" : "inc" };
}

export const JOIN_SOURCE_TAGS: Readonly<Record<JoinSource, string>> = {
  manifest: "manifest 键",
  forced: "强制",
  auto: "自动判定",
};

/** An overlap fraction as a whole percentage. */
export const overlapText = (fraction: number | null): string =>
  fraction === null ? "—" : `${Math.round(fraction * 100)}%`;

/** The template id without the part up to its first "." (kept whole when it starts with the dot). */
export function displayName(templateId: string): string {
  const dot = templateId.indexOf(".");
  return dot > 0 ? templateId.slice(dot + 1) : templateId;
}

export interface ColumnReason {
  readonly column: string;
  readonly reason: string;
}

export interface SupplementResultTable extends SupplementTable {
  readonly n_rows_used: number;
  readonly n_units_with_rows: number;
  readonly n_units_matched: number;
  readonly added_columns: readonly string[];
  readonly column_kinds: Readonly<Record<string, string>>;
  readonly skipped_columns: readonly ColumnReason[];
  readonly duplicate_columns: Readonly<Record<string, string>>;
  readonly truncated_columns: number;
}

export interface SupplementResult {
  readonly n_added: number;
  readonly truncated: number;
  readonly warnings: readonly string[];
  /** Aggregate columns marked `ignore` as suspected outcome leakage. */
  readonly excluded_leakage: readonly ColumnReason[];
  readonly tables: readonly SupplementResultTable[];
}

function textMap(value: unknown): Record<string, string> {
  const map: Record<string, string> = {};
  for (const [key, member] of Object.entries(asObject(value) ?? {})) {
    if (typeof member === "string") map[key] = member;
  }
  return map;
}

function columnReasons(value: unknown): ColumnReason[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    const record = asObject(entry);
    return record === null ? [] : [{ column: asText(record.column), reason: asText(record.reason) }];
  });
}

function readResultTable(record: PlainObject): SupplementResultTable {
  return {
    ...readTable(record),
    n_rows_used: asFiniteNumber(record.n_rows_used) ?? 0,
    n_units_with_rows: asFiniteNumber(record.n_units_with_rows) ?? 0,
    n_units_matched: asFiniteNumber(record.n_units_matched) ?? 0,
    added_columns: asTextList(record.added_columns),
    column_kinds: textMap(record.column_kinds),
    skipped_columns: columnReasons(record.skipped_columns),
    duplicate_columns: textMap(record.duplicate_columns),
    truncated_columns: asFiniteNumber(record.truncated_columns) ?? 0,
  };
}

/** The job result's `supplement`; null unless it is an object with a numeric `n_added`. */
export function readSupplementResult(value: unknown): SupplementResult | null {
  const record = asObject(value);
  const added = asFiniteNumber(record?.n_added);
  if (record === null || added === null) return null;
  return {
    n_added: added,
    truncated: asFiniteNumber(record.truncated) ?? 0,
    warnings: asTextList(record.warnings),
    excluded_leakage: columnReasons(record.excluded_leakage),
    tables: tableRecords(record.tables).map(readResultTable),
  };
}

/** What the decision records of the join; null without a result. */
export function joinSummary(result: SupplementResult | null) {
  if (result === null) return null;
  return {
    n_added: result.n_added,
    truncated: result.truncated,
    tables: result.tables.map((table) => ({
      template_id: table.template_id,
      join_key: table.join_key,
      join_level: table.join_level,
      n_units_matched: table.n_units_matched,
      n_added: table.added_columns.length,
      skipped_reason: table.skipped_reason,
    })),
    excluded_leakage: result.excluded_leakage,
  };
}

/** The rationale's join sentence, ending with "；"; empty when nothing was added. */
export function joinSentence(result: SupplementResult | null): string {
  if (result === null || result.n_added <= 0) return "";
  const joined = result.tables.filter(isJoinable);
  const list = joined
    .map((table) => {
      const level = table.join_level === null ? "" : (JOIN_LEVEL_LABELS[table.join_level] ?? "");
      const key = table.join_key === null ? "" : ` ${table.join_key}`;
      return `${displayName(table.template_id)}（${level}${key}）`;
    })
    .join("、");
  const leakage = result.excluded_leakage.length;
  return (
    `先将 ${joined.length} 张补充表按分析单位聚合并入主表（${list}），新增 ${result.n_added} 列` +
    (leakage > 0 ? `，其中 ${leakage} 列疑似结局泄漏标记为 ignore` : "") +
    (result.truncated > 0 ? `，超出上限截断 ${result.truncated} 列` : "") +
    "；"
  );
}

/** Running the description: which grouping, what is asked of the engine, and what the card keeps of the answer. */

import { isLiveStatus, patchCard, type Project } from "../../projects/model";
import { asObject, asTextList, textOrNull, type PlainObject } from "../../values";
import { patchLive } from "../shared/cardOps";
import type { CardContext, SurveyDesign } from "../shared/context";
import { formatCount } from "../shared/text";
import type { ColumnProfile } from "../shared/columns";
import { isDescribeResult, readDescribeResult, type DescribeView } from "./result";

const NON_CATEGORICAL = new Set(["datetime", "text"]);
/** Columns with these roles are never the grouping by default. */
const NOT_GROUPING_ROLES = new Set(["id", "time", "psu", "strata", "weight", "group", "ignore", "duration", "event"]);
/** Columns with these roles are never offered as a grouping. */
const DESIGN_ROLES = new Set(["id", "weight", "psu", "strata"]);

const fewLevels = (column: ColumnProfile): boolean =>
  column.n_unique !== null && column.n_unique >= 2 && column.n_unique <= 10;

function isDefaultCandidate(column: ColumnProfile): boolean {
  if (!column.is_target_candidate || NON_CATEGORICAL.has(column.dtype) || !fewLevels(column)) return false;
  if (column.role !== null) return !NOT_GROUPING_ROLES.has(column.role);
  return column.role_suggestion === null || !NOT_GROUPING_ROLES.has(column.role_suggestion);
}

/**
 * The grouping a first run uses: the column whose role is "target" (however
 * many levels it has); else the first candidate outcome with 2 to 10 levels
 * that the engine suggests as the target; else the first such candidate; else none.
 */
export function defaultGrouping(columns: readonly ColumnProfile[]): string | null {
  const target = columns.find((column) => column.role === "target");
  if (target !== undefined) return target.name;
  const candidates = columns.filter(isDefaultCandidate);
  return (candidates.find((column) => column.role_suggestion === "target") ?? candidates[0])?.name ?? null;
}

/** The columns the picker offers besides "不分组": categorical-like with 2 to 10 levels, no design column. */
export function groupingChoices(columns: readonly ColumnProfile[]): ColumnProfile[] {
  return columns.filter(
    (column) => !NON_CATEGORICAL.has(column.dtype) && fewLevels(column) && !(column.role !== null && DESIGN_ROLES.has(column.role)),
  );
}

/** How the picker names a choice. */
export function choiceLabel(column: ColumnProfile): string {
  return `${column.name}${column.is_target_candidate ? " ★" : ""} · ${formatCount(column.n_unique)} 水平`;
}

export interface DescribeBody {
  readonly dataset_id: string;
  readonly group_by: string | null;
  readonly weighted: boolean;
  readonly survey_design: SurveyDesign | null;
}

/** A run is weighted exactly when the dataset has a survey design. */
export function describeBody(context: CardContext, groupBy: string | null): DescribeBody {
  return {
    dataset_id: context.dataset_id,
    group_by: groupBy,
    weighted: context.survey_design !== null,
    survey_design: context.survey_design,
  };
}

/** The describe job's result; one without a Table 1 cannot be shown. */
export function readDescribeAnswer(answer: unknown): PlainObject {
  const described = asObject(answer);
  if (described === null || !isDescribeResult(described)) throw new Error("引擎返回的描述统计结果无法读取（缺少 table1）");
  return described;
}

/** What a run was asked with, as kept with its job. */
export function runParams(params: PlainObject): { groupBy: string | null; weighted: boolean } {
  return { groupBy: textOrNull(params.group_by), weighted: params.weighted === true };
}

/** The grouping a result was made with: Table 1's own, else the one asked for. */
function resultGrouping(view: DescribeView, requested: string | null): string | null {
  return view.table1.group_by ?? requested;
}

const FIRST_FIGURES = 3;

/** What goes into the report after a run: the first three figures and every table. */
function defaultSelections(view: DescribeView): { selected_figures: string[]; selected_tables: string[] } {
  return {
    selected_figures: view.figures.slice(0, FIRST_FIGURES).map((figure) => figure.artifact_id),
    selected_tables: view.tables.map((table) => table.artifact_id),
  };
}

/** The list with the id added or removed. */
export function toggled(list: readonly string[], id: string, on: boolean): string[] {
  const without = list.filter((entry) => entry !== id);
  return on ? [...without, id] : without;
}

/** The stored selections of a card. */
export function storedSelections(data: Readonly<Record<string, unknown>>): { selected_figures: string[]; selected_tables: string[] } {
  return { selected_figures: asTextList(data.selected_figures), selected_tables: asTextList(data.selected_tables) };
}

/**
 * Stores a finished run. It replaces the earlier result and resets the
 * selections; an AI interpretation stays, tagged with the run it reads. An
 * open card awaits the user again; a card put aside with "稍后" keeps the
 * result but stays aside; a confirmed card is left alone.
 */
export function storeRun(cardId: string, result: Readonly<Record<string, unknown>>, jobId: string, requested: string | null, weighted: boolean) {
  return (project: Project): Project => {
    const card = project.cards.find((candidate) => candidate.id === cardId);
    if (card === undefined) return project;
    const live = isLiveStatus(card.status);
    if (!live && card.data.deferred !== true) return project;
    const view = readDescribeResult(result);
    const data = {
      result,
      result_job_id: jobId,
      group_by: resultGrouping(view, requested),
      weighted,
      ...defaultSelections(view),
      summary: `Table 1 ${formatCount(view.table1.rows.length)} 行 · ${formatCount(view.figures.length)} 图 · ${formatCount(view.warnings.length)} 警告`,
    };
    return patchCard(cardId, live ? { status: "awaiting_user", data } : { data })(project);
  };
}

/** After a failed run an open card awaits the user; any other card is left alone. */
export const runFailed = (cardId: string) => patchLive(cardId, { status: "awaiting_user" });

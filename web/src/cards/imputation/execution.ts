/** Executing the chosen imputation, and what the card records when it has run or was not needed. */

import type { CardData, NewDecision, Project } from "../../projects/model";
import { asFiniteNumber, asObject, asText, asTextList, type PlainObject } from "../../values";
import { readArtifacts, type Artifact } from "../shared/artifacts";
import { confirmAtStage, liveCard } from "../shared/cardOps";
import type { CardContext } from "../shared/context";
import { formatCount } from "../shared/text";
import {
  DEFAULT_SEED,
  NO_IMPUTATION,
  readImputationData,
  type FitScope,
  type ImputationOption,
  type WorkingSelection,
} from "./catalogue";

/** What the execution job reports. */
export interface ImputeResult {
  readonly output_dataset_id: string;
  readonly n_imputed_cells: number | null;
  readonly columns: readonly string[];
  readonly figures: readonly Artifact[];
  /** Rows kept by complete-case analysis (IM01). */
  readonly rows_after: number | null;
}

export function readImputeResult(value: unknown): ImputeResult {
  const result = asObject(value) ?? {};
  return {
    output_dataset_id: asText(result.output_dataset_id),
    n_imputed_cells: asFiniteNumber(result.n_imputed_cells),
    columns: asTextList(result.columns),
    figures: readArtifacts(result.figures),
    rows_after: asFiniteNumber(result.rows_after),
  };
}

export interface ExecuteBody {
  readonly dataset_id: string;
  readonly method_id: string;
  readonly fit_scope: FitScope;
  readonly random_seed: number;
  readonly per_column_override: Readonly<Record<string, string>>;
}

/** What was executed, as the card records it. */
export interface Execution {
  readonly body: ExecuteBody;
  /** The main method's catalogue entry. */
  readonly option: ImputationOption;
  /** The main method came from the AI. */
  readonly fromAi: boolean;
}

/** What is kept with the execution job, so that the card records it as it was executed. */
export function executionParams(selection: WorkingSelection): PlainObject {
  const { method_id, per_column_override, fit_scope, random_seed, fromAi } = selection;
  return { method_id, per_column_override, fit_scope, random_seed, proposal_source: fromAi ? "ai" : "user" };
}

/** The execution a job was started with, from what was kept with it and the card's catalogue. */
export function executionOf(params: PlainObject, datasetId: string, options: readonly ImputationOption[]): Execution {
  const kept = readImputationData(params);
  const option = options.find((candidate) => candidate.method_id === kept.method_id);
  if (option === undefined) throw new Error(`插补作业的方法 ${kept.method_id || "—"} 不在方法目录里`);
  const { method_id, fit_scope, random_seed, per_column_override } = kept;
  return { body: { dataset_id: datasetId, method_id, fit_scope, random_seed, per_column_override }, option, fromAi: kept.fromAi };
}

type ImputedDecision = Omit<NewDecision, "cardType" | "stage">;

/** Closes the card as imputed in one update: its data, the decision, the stage `imputed` and a note in the chat. */
function closeImputed(project: Project, cardId: string, data: CardData, decision: ImputedDecision, message: string): Project {
  return confirmAtStage(project, cardId, { stage: "imputed", data, decision: { cardType: "imputation_choice", ...decision }, message });
}

function pairs(overrides: Readonly<Record<string, string>>): string[] {
  return Object.entries(overrides).map(([column, methodId]) => `${column}→${methodId}`);
}

/** The rationale of the decision, by the kind of method. */
export function imputationRationale(execution: Execution, result: ImputeResult): string {
  const { body, option } = execution;
  if (body.method_id === NO_IMPUTATION) return "未插补，采用完整病例分析。";
  if (body.method_id === "IM01") {
    const kept = result.rows_after === null ? "" : `，保留 ${formatCount(result.rows_after)} 行`;
    return `未插补：删除含缺失的行（IM01 完整病例分析${kept}）。`;
  }
  const overrides = pairs(body.per_column_override);
  return (
    `缺失值采用 ${body.method_id} ${option.label_zh}（拟合范围 ${body.fit_scope}，种子 ${body.random_seed}）` +
    (overrides.length > 0 ? `，逐列覆盖 ${overrides.join("、")}` : "") +
    `，共填补 ${formatCount(result.n_imputed_cells)} 个单元格、${formatCount(result.columns.length)} 列。`
  );
}

/**
 * The executed imputation recorded in one update: the card confirmed with
 * the result, its decision, the stage `imputed` and a note in the chat.
 * A card closed meanwhile is left as it is.
 */
export function recordExecution(cardId: string, context: CardContext, execution: Execution, result: ImputeResult) {
  return (project: Project): Project => {
    const card = liveCard(project, cardId);
    if (card === null) return project;
    const { body, option } = execution;
    const data = {
      method_id: body.method_id,
      per_column_override: body.per_column_override,
      fit_scope: body.fit_scope,
      random_seed: body.random_seed,
      proposal_source: execution.fromAi ? "ai" : "user",
      result,
      output_dataset_id: result.output_dataset_id,
      summary: `${body.method_id} ${option.label_zh} · 填补 ${formatCount(result.n_imputed_cells)} 格 · ${formatCount(result.columns.length)} 列`,
    };
    const decision: ImputedDecision = {
      source: execution.fromAi ? "ai" : "user",
      choice: {
        method_id: body.method_id,
        method: option.method,
        per_col_overrides: body.per_column_override,
        fit_scope: body.fit_scope,
        random_seed: body.random_seed,
        input_dataset_id: context.dataset_id,
        output_dataset_id: result.output_dataset_id,
        n_imputed_cells: result.n_imputed_cells,
        columns: result.columns,
        figures: result.figures.map((figure) => figure.artifact_id),
        target_excluded: true,
      },
      rationale: imputationRationale(execution, result),
      chargedCny: card.chargedCny,
    };
    const message = `插补完成：${body.method_id} 填补 ${formatCount(result.n_imputed_cells)} 个单元格，新版本 imputed ${result.output_dataset_id}；自动进入 C08 描述统计。`;
    return closeImputed(project, cardId, data, decision, message);
  };
}

/**
 * Records IM00 by the card itself when the cleaned data has no missing
 * values, in one update. Only a card that is still open is closed this way,
 * so however often the card is shown the decision is written once.
 */
export function recordNoMissing(cardId: string, context: CardContext) {
  return (project: Project): Project => {
    if (liveCard(project, cardId) === null) return project;
    const data = { method_id: NO_IMPUTATION, auto: true, summary: "无缺失 · 系统自动 IM00" };
    const decision: ImputedDecision = {
      source: "system",
      choice: {
        method_id: NO_IMPUTATION,
        method: "none",
        reason: "no_missing",
        per_col_overrides: {},
        fit_scope: "all_rows",
        random_seed: DEFAULT_SEED,
        input_dataset_id: context.dataset_id,
        output_dataset_id: context.dataset_id,
      },
      rationale: "清洗后数据无缺失值，未插补（IM00 / no_missing）。",
      chargedCny: null,
    };
    return closeImputed(project, cardId, data, decision, "清洗后无缺失值：系统自动记录 IM00，直接进入 C08 描述统计。");
  };
}

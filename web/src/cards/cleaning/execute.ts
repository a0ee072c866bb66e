/**
 * Executing the rules (or skipping cleaning) as an engine job, and what the
 * card, the decision log and the chat record of the outcome.
 */

import { RequestError } from "../../api/errors";
import type { Card, NewDecision, Project } from "../../projects/model";
import { asFiniteNumber, asObject, asTextList, nonEmptyText, type PlainObject } from "../../values";
import { confirmAtStage, liveCard } from "../shared/cardOps";
import type { CardContext } from "../shared/context";
import { SKIP_RULE, enabledRules, readCleaningRules, type CleaningRule } from "./rules";
import { joinSentence, joinSummary, readSupplementResult, type JoinRequest, type SupplementResult } from "./join";

export type ExecMode = "run" | "skip";

/** What the execute body carries: the enabled rules, whole, or the one rule of a skip. */
export function rulesToSend(mode: ExecMode, rules: readonly CleaningRule[]): readonly unknown[] {
  return mode === "skip" ? [SKIP_RULE] : enabledRules(rules);
}

/** What an execution job is started with and kept with: the mode, every rule of the card and the join. */
export interface ExecutionStart {
  readonly mode: ExecMode;
  readonly rules: readonly CleaningRule[];
  readonly join: JoinRequest | null;
}

/** The start as kept with the job, so that the card records the execution as it was started. */
export const executionParams = ({ mode, rules, join }: ExecutionStart): PlainObject => ({ mode, rules, join });

export function readExecutionStart(params: PlainObject): ExecutionStart {
  const tables = asTextList(asObject(params.join)?.tables);
  return {
    mode: params.mode === "skip" ? "skip" : "run",
    rules: readCleaningRules(params.rules),
    join: tables.length === 0 ? null : { tables, join: "auto" },
  };
}

/** The engine refused a rule; a skip then asks again with no rules at all. */
export const isBadRule = (error: unknown): boolean => error instanceof RequestError && error.code === "bad_rule";

export interface Execution {
  readonly result: PlainObject;
  readonly output_dataset_id: string;
  readonly input_dataset_id: string;
  readonly supplemented_dataset_id: string | null;
  readonly supplement: SupplementResult | null;
  readonly rows_before: number;
  readonly rows_after: number;
  readonly cols_dropped: readonly string[];
}

/**
 * The job's result. Without a new dataset id the cleaning cannot be handed
 * on, so such a result is an error rather than a success with nothing in it.
 */
export function readExecution(value: unknown, context: CardContext): Execution {
  const result = asObject(value) ?? {};
  const output = nonEmptyText(result.output_dataset_id);
  if (output === null) throw new RequestError(0, "bad_result", "清洗作业没有返回新版本的 output_dataset_id");
  return {
    result,
    output_dataset_id: output,
    input_dataset_id: nonEmptyText(result.input_dataset_id) ?? context.dataset_id,
    supplemented_dataset_id: nonEmptyText(result.supplemented_dataset_id),
    supplement: readSupplementResult(result.supplement),
    rows_before: asFiniteNumber(result.rows_before) ?? 0,
    rows_after: asFiniteNumber(result.rows_after) ?? 0,
    cols_dropped: asTextList(result.cols_dropped),
  };
}

/** The context the imputation card starts from. */
export function contextAfter(context: CardContext, execution: Execution): CardContext {
  return { ...context, dataset_id: execution.output_dataset_id, supplemented_dataset_id: execution.supplemented_dataset_id };
}

/** " · 补充表 +{n} 列" when the join added columns. */
function joinNote(execution: Execution): string {
  const added = execution.supplement?.n_added ?? 0;
  return added > 0 ? ` · 补充表 +${added} 列` : "";
}

function executionSummary(mode: ExecMode, rules: readonly CleaningRule[], execution: Execution): string {
  if (mode === "skip") {
    return `跳过清洗 · cleaned 版本同 ${execution.supplemented_dataset_id === null ? "raw" : "supplemented"}${joinNote(execution)}`;
  }
  return (
    `${enabledRules(rules).length} 条规则 · ${execution.rows_before} → ${execution.rows_after} 行 · ` +
    `−${execution.cols_dropped.length} 列${joinNote(execution)}`
  );
}

/** The decision's rationale; `applied` are the rules executed (none on a skip). */
export function executionRationale(applied: readonly CleaningRule[], execution: Execution): string {
  const sentence = joinSentence(execution.supplement);
  const join = sentence.replace(/；$/, "");
  if (applied.length === 0) {
    return sentence === "" ? "未执行额外清洗。" : `未执行额外清洗；${join}，清洗基于 supplemented 版本。`;
  }
  const removed = Math.max(0, execution.rows_before - execution.rows_after);
  const percent = execution.rows_before === 0 ? "0.0" : ((removed / execution.rows_before) * 100).toFixed(1);
  const main =
    `对 ${applied.length} 条规则执行清洗（${applied.map((rule) => `${rule.rule_id}:${rule.action}`).join("，")}），` +
    `剔除 ${removed} 行（${percent}%）、${execution.cols_dropped.length} 列`;
  return sentence === "" ? `${main}。` : `${main}；清洗前${join}，清洗基于 supplemented 版本。`;
}

export interface Closing {
  readonly mode: ExecMode;
  /** Every rule of the card, as executed. */
  readonly rules: readonly CleaningRule[];
  readonly context: CardContext;
  readonly request: JoinRequest | null;
  readonly execution: Execution;
  readonly at: string;
}

function executionDecision(card: Card, closing: Closing): Omit<NewDecision, "stage"> {
  const { mode, rules, execution, context, request } = closing;
  const skip = mode === "skip";
  const aiProposal = card.data.proposal_source === "ai";
  const applied = skip ? [] : enabledRules(rules);
  const result = execution.result;
  return {
    cardType: "cleaning_plan",
    source: !skip && aiProposal ? "ai" : "user",
    chargedCny: card.chargedCny ?? null,
    rationale: executionRationale(applied, execution),
    choice: {
      rules: skip
        ? [{ rule_id: null, action: "none" }]
        : applied.map(({ rule_id, action, params, columns }) => ({ rule_id, action, params, columns })),
      rules_disabled: rules.filter((rule) => skip || !rule.enabled).map((rule) => rule.rule_id),
      proposal_source: aiProposal ? "ai" : "rules",
      raw_dataset_id: context.dataset_id,
      input_dataset_id: execution.input_dataset_id,
      supplemented_dataset_id: execution.supplemented_dataset_id,
      output_dataset_id: execution.output_dataset_id,
      supplement_requested: request,
      supplement: joinSummary(execution.supplement),
      rows_before: result.rows_before,
      rows_after: result.rows_after,
      per_rule_affected: result.per_rule_affected,
      cols_dropped: result.cols_dropped,
    },
  };
}

function executionMessage(execution: Execution): string {
  const supplemented =
    execution.supplemented_dataset_id === null
      ? ""
      : `（先并入补充表 → supplemented ${execution.supplemented_dataset_id}，新增 ${execution.supplement?.n_added ?? 0} 列）`;
  return (
    `清洗完成：${execution.rows_before} → ${execution.rows_after} 行，新版本 cleaned ${execution.output_dataset_id}` +
    `${supplemented}；进入 C07 插补选择。`
  );
}

export function executionToast(closing: Closing): string {
  return `${closing.mode === "skip" ? "已跳过清洗" : "清洗已执行"}${joinNote(closing.execution)}`;
}

/**
 * Closes the card with the job's outcome, its decision, the stage and the
 * chat line, in one update. A card that is no longer open is left alone.
 */
export function closeCleaning(cardId: string, closing: Closing) {
  return (project: Project): Project => {
    const card = liveCard(project, cardId);
    if (card === null) return project;
    const { execution, request } = closing;
    return confirmAtStage(project, cardId, {
      stage: "cleaned",
      resolvedAt: closing.at,
      data: {
        rules: closing.rules,
        result: execution.result,
        output_dataset_id: execution.output_dataset_id,
        skipped: closing.mode === "skip",
        input_dataset_id: execution.input_dataset_id,
        supplemented_dataset_id: execution.supplemented_dataset_id,
        supplement: execution.supplement,
        supplement_on: request !== null,
        supplement_tables: request === null ? [] : [...request.tables],
        summary: executionSummary(closing.mode, closing.rules, execution),
      },
      decision: executionDecision(card, closing),
      message: executionMessage(execution),
    });
  };
}

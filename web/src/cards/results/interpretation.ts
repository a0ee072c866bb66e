/**
 * The AI interpretation of one run's results: aggregate figures only, sent
 * within the context budget, stored per run in the results card.
 */
import { asFiniteNumber, asObject, asText, nonEmptyText } from "../../values";
import { PROMPT_RESERVE_STEP, utf8Bytes } from "../shared/contextBudget";
import type { RunResult } from "./rules";

export const INTERPRETER_AGENT = "result_interpreter";

export const INTERPRETER_PROMPT =
  "你是统计结果解读助手。输入只有聚合指标（模型指标表、系数表、解读输入摘要与警告），不含任何个体数据。" +
  "用中文写不超过 200 字的解读：主要发现、效应方向与不确定性（置信区间 / p 值）、必须注意的局限。" +
  "只引用输入里存在的数字，不得编造；不要输出 JSON 或列表标题，直接给一段可放进报告「AI 解读」章的文字。";

export const EMPTY_INTERPRETATION = "（模型未返回正文，可重新解读）";
export const INTERPRETER_RESERVE = utf8Bytes(INTERPRETER_PROMPT) + PROMPT_RESERVE_STEP;
export const INTERPRETER_PROTECTED_KEYS = ["run", "figure_captions", "metrics_table"];
const COEF_ROWS_SENT = 40;

export interface StoredInterpretation {
  readonly run_id: string;
  readonly text: string;
  readonly charged_cny: number | null;
  readonly at: string;
  readonly model: string;
  readonly agent_call_id: string | null;
  readonly context_note: string | null;
}

/** A copy of the interpretations kept in a card's data, as an object by run id. */
export function interpretationsOf(data: Readonly<Record<string, unknown>>): Record<string, unknown> {
  return { ...(asObject(data.interpretations) ?? {}) };
}

/** The card's interpretations: only entries holding a text count. */
export function readInterpretations(value: unknown): StoredInterpretation[] {
  return Object.entries(asObject(value) ?? {}).flatMap(([runId, entry]) => {
    const source = asObject(entry);
    if (source === null || typeof source.text !== "string") return [];
    return [{
      run_id: runId,
      text: source.text,
      charged_cny: asFiniteNumber(source.charged_cny),
      at: asText(source.at),
      model: asText(source.model),
      // An empty id is no id: it would show as a bare " · request_id ".
      agent_call_id: nonEmptyText(source.agent_call_id),
      context_note: nonEmptyText(source.context_note),
    }];
  });
}

/** What the interpreter sees of a run: aggregates, at most 40 rows of each coefficient table. */
export function interpretationPayload(result: RunResult): Record<string, unknown> {
  return {
    run: { family: result.family, job_type: result.job_type, model_id: result.model_id },
    interpretation_input: result.interpretation_input,
    metrics_table: result.metrics_table,
    coef_tables: result.coef_tables.map((table) => table.rows.slice(0, COEF_ROWS_SENT)),
    warnings: result.warnings,
    figure_captions: result.figures.map((figure) => figure.caption_zh),
  };
}

export interface InterpretationAnswer {
  readonly text: string;
  readonly charged: number | null;
  readonly requestId: string | null;
  readonly usageId: string | null;
}

/** The entry stored for a run; an empty answer keeps a placeholder. */
export function interpretationEntry(answer: InterpretationAnswer, model: string, note: string | null, at: string) {
  const text = answer.text.trim();
  return {
    text: text === "" ? EMPTY_INTERPRETATION : text,
    charged_cny: answer.charged,
    at,
    model,
    agent_call_id: nonEmptyText(answer.requestId) ?? nonEmptyText(answer.usageId),
    context_note: note,
  };
}

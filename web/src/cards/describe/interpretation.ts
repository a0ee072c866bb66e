/**
 * The AI's reading of a description: built from aggregate statistics only
 * (Table 1, correlations, missing rates, warnings) and kept with the run it
 * reads, so that it is shown as a reading of an earlier result after a
 * re-run and never recorded for another run.
 */

import { isLiveStatus, patchCard, type Project } from "../../projects/model";
import { asObject, asObjectList, asText, asTextList, textOrNull, type PlainObject } from "../../values";
import { addCharge } from "../shared/cardOps";
import { extractJsonObject, formatPercent, sanitizeForPrompt } from "../shared/text";
import type { DescribeView, Table1Row } from "./result";

export const INTERPRETER_AGENT = "result_interpreter";

export const INTERPRETER_SYSTEM_PROMPT = [
  "你是流行病学/临床研究的结果解读助手。输入只有聚合统计（Table 1、相关系数、缺失率、警告），没有行级数据；不得臆造输入里没有的数字。",
  "只输出一个 JSON 对象，不要 Markdown 代码块，不要解释文字。",
  '格式：{"headline_zh":"一句话结论","findings":[{"statement_zh":"含具体数字的发现","strength":"strong|moderate|weak"}],"limitations_zh":["…"],"next_steps_zh":["对 C09 方法选择的建议"]}',
  "findings ≤6 条，每条引用输入中的数字；未加权时不谈流行率。",
].join("\n");

const MAX_ROWS = 200;
const MAX_PAIRS = 30;
const MAX_RATES = 40;

function rowLine(row: Table1Row, labels: readonly string[]): string {
  const groups = row.groups.map((value, k) => {
    // A group beyond the labels is numbered without the labels' space.
    return `${labels[k] ?? `组${k + 1}`} ${value}`;
  });
  const level = row.level === null ? "" : `［${row.level}］`;
  return `- ${row.variable}${level}：总体 ${row.overall}；${groups.join("；")}；${row.p_or_note === "" ? "-" : row.p_or_note}`;
}

/** The user message: the grouping and weighting, Table 1, the top correlations, missing rates and warnings. */
export function interpreterUserMessage(view: DescribeView, grouping: string | null): string {
  const { table1 } = view;
  const weighting = table1.weighted ? `加权（${table1.variance_method}）` : "未加权";
  const labels = view.groupLabels.length > 0 ? ` · 组别 ${view.groupLabels.join(" / ")}` : "";
  const pairs = view.correlation.pairs.slice(0, MAX_PAIRS).map((pair) => `${pair.a}–${pair.b} ${pair.r.toFixed(2)}`);
  const rates = view.missingness.by_column.slice(0, MAX_RATES).map((entry) => `${entry.column} ${formatPercent(entry.rate)}`);
  const lines = [
    `分组变量：${grouping ?? "不分组"} · ${weighting}${labels}`,
    "",
    "Table 1（每行：变量［水平］：总体；各组；p 或注）：",
    ...table1.rows.slice(0, MAX_ROWS).map((row) => rowLine(row, view.groupLabels)),
    "",
    `相关（${view.correlation.method}）top：${pairs.length > 0 ? pairs.join("；") : "无"}`,
    `缺失率：${rates.length > 0 ? rates.join("；") : "无"}`,
    `警告：${view.warnings.length > 0 ? view.warnings.join("；") : "无"}`,
  ];
  return sanitizeForPrompt(lines.join("\n"));
}

export interface Finding {
  readonly statement_zh: string;
  readonly strength: string;
}

export interface AiInterpretation {
  readonly headline_zh: string;
  readonly findings: readonly Finding[];
  readonly limitations_zh: readonly string[];
  readonly next_steps_zh: readonly string[];
  /** The reply was not JSON and is kept as its text. */
  readonly unparsed?: true;
  /** The run the reading belongs to. */
  readonly result_job_id: string | null;
}

type Reading = Pick<AiInterpretation, "headline_zh" | "findings" | "limitations_zh" | "next_steps_zh">;

/** The reading's own fields, from the reply or from the card. */
function readReading(record: PlainObject): Reading {
  return {
    headline_zh: asText(record.headline_zh),
    findings: asObjectList(record.findings).map((finding) => ({
      statement_zh: asText(finding.statement_zh),
      strength: asText(finding.strength),
    })),
    limitations_zh: asTextList(record.limitations_zh),
    next_steps_zh: asTextList(record.next_steps_zh),
  };
}

/** The reply as the card keeps it; a reply without a JSON object is kept as its text. */
export function readInterpretation(text: string, resultJobId: string | null): AiInterpretation {
  const reply = extractJsonObject(text);
  if (reply === null) {
    const trimmed = text.trim();
    return {
      headline_zh: trimmed === "" ? "AI 未返回正文。" : trimmed,
      findings: [],
      limitations_zh: [],
      next_steps_zh: [],
      unparsed: true,
      result_job_id: resultJobId,
    };
  }
  return { ...readReading(reply), result_job_id: resultJobId };
}

/** The stored interpretation with whether it reads the card's current result, or null when there is none. */
export function storedInterpretation(
  data: Readonly<Record<string, unknown>>,
): { readonly reading: AiInterpretation; readonly current: boolean } | null {
  const stored = asObject(data.ai_interpretation);
  if (stored === null) return null;
  const readFor = textOrNull(stored.result_job_id);
  const reading: AiInterpretation = {
    ...readReading(stored),
    ...(stored.unparsed === true ? { unparsed: true as const } : {}),
    result_job_id: readFor,
  };
  // Cards stored before runs were tagged have neither id.
  return { reading, current: readFor === textOrNull(data.result_job_id) };
}

/** The stored interpretation, when it reads the card's current result. */
export function currentInterpretation(data: Readonly<Record<string, unknown>>): AiInterpretation | null {
  const stored = storedInterpretation(data);
  return stored !== null && stored.current ? stored.reading : null;
}

const CLOSING_MARKS = /[。；;\s]+$/u;

/**
 * Clauses joined by "；", each without a closing mark of its own, so none ends
 * in "。；"; the whole ends with "。" when the last clause was closed.
 */
export function joinClauses(clauses: readonly string[]): string {
  const trimmed = clauses.map((clause) => clause.trim());
  const closed = CLOSING_MARKS.test(trimmed.at(-1) ?? "");
  return trimmed.map((clause) => clause.replace(CLOSING_MARKS, "")).join("；") + (closed ? "。" : "");
}

/**
 * Books the call's charge and stores the reading on a card that is still
 * open, unless the card already holds a reading of its current result that
 * this one (of an earlier run) would replace. A reading is paid for and is
 * never thrown away by a re-run; it stays tagged with the run it reads.
 */
export function storeInterpretation(cardId: string, interpretation: AiInterpretation, charge: number | null) {
  return (project: Project): Project => {
    const charged = addCharge(project, cardId, charge);
    const card = charged.cards.find((candidate) => candidate.id === cardId);
    if (card === undefined) return charged;
    const open = isLiveStatus(card.status) || card.data.deferred === true;
    const readsCurrent = textOrNull(card.data.result_job_id) === interpretation.result_job_id;
    if (!open || (!readsCurrent && currentInterpretation(card.data) !== null)) return charged;
    return patchCard(cardId, { data: { ai_interpretation: interpretation } })(charged);
  };
}

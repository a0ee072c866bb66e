/**
 * The imputation advisor: what it is told (missing rates, hints and the
 * catalogue; never a value of the data) and how its answer fills the
 * working selection.
 */

import { patchCard, type Project } from "../../projects/model";
import { asObject, textOrNull } from "../../values";
import { addCharge, liveCard } from "../shared/cardOps";
import { extractJsonObject, formatPercent, sanitizeForPrompt } from "../shared/text";
import {
  availableMethod,
  isFitScope,
  type ImputationOption,
  type MissingSummaryEntry,
  type WorkingSelection,
} from "./catalogue";

export const IMPUTATION_AGENT = "imputation_advisor";

export const ADVISOR_SYSTEM_PROMPT = [
  "你是缺失值插补顾问。你只能看到每列的缺失率与机制提示，以及本机给出的方法目录；看不到任何行级数据，不得臆造取值。",
  "只输出一个 JSON 对象，不要 Markdown 代码块，不要解释文字。",
  '格式：{"method_id":"IM03","per_column":[{"column":"x","method_id":"IM08","rationale_zh":"一句话"}],"fit_scope":"train_only|fold_train_only|all_rows|within_group","rationale_zh":"整体理由 ≤120 字"}',
  "method_id 只能取目录里未禁用的项；目标列与 id/weight/psu/strata/time 列不参与插补。",
].join("\n");

export const UNREADABLE_RECOMMENDATION = "AI 未返回可解析的 JSON，已忽略其建议。";

/** The user message: rates and hints of every reported column, then the catalogue. */
export function advisorUserMessage(
  summary: readonly MissingSummaryEntry[],
  options: readonly ImputationOption[],
  hasSurveyDesign: boolean,
): string {
  const lines = [
    `缺失概览（列名；缺失率；机制提示）${hasSurveyDesign ? " · 有抽样设计（权重列存在）" : ""}：`,
    ...summary.map(
      (entry) => `- ${entry.col}（缺失 ${formatPercent(entry.rate)}；${entry.mechanism_hint === "" ? "无提示" : entry.mechanism_hint}）`,
    ),
    "",
    "方法目录：",
    ...options.map(
      (option) =>
        `- ${option.method_id} ${option.label_zh}（method=${option.method}；适用 ${option.applicable_cols.length} 列；${option.disabled_reason ?? "可用"}）`,
    ),
  ];
  return sanitizeForPrompt(lines.join("\n"));
}

/** The choices an answer gives; a field it does not give is absent and stays as the user left it. */
export type RecommendedChoices = Partial<Pick<WorkingSelection, "method_id" | "per_column_override" | "fit_scope">>;

export interface Recommendation {
  readonly choices: RecommendedChoices;
  /** The AI's overall reason, the note for an unreadable answer, or null. */
  readonly text: string | null;
  readonly readable: boolean;
}

function perColumnEntries(
  value: readonly unknown[],
  summary: readonly MissingSummaryEntry[],
  options: readonly ImputationOption[],
): Record<string, string> {
  const reported = new Set(summary.map((entry) => entry.col));
  const overrides: Record<string, string> = {};
  for (const item of value) {
    const entry = asObject(item);
    if (entry === null || typeof entry.column !== "string" || !reported.has(entry.column)) continue;
    if (availableMethod(options, entry.method_id) === null) continue;
    overrides[entry.column] = entry.method_id as string;
  }
  return overrides;
}

/**
 * What the advisor's answer chooses: its main method when available, its
 * per-column methods when it gives a list (entries naming an unreported
 * column or an unavailable method dropped; an empty list clears them), its
 * fit scope when known. An unreadable answer chooses nothing.
 */
export function readRecommendation(
  text: string,
  summary: readonly MissingSummaryEntry[],
  options: readonly ImputationOption[],
): Recommendation {
  const reply = extractJsonObject(text);
  if (reply === null) return { choices: {}, text: UNREADABLE_RECOMMENDATION, readable: false };
  const main = availableMethod(options, reply.method_id);
  const choices: RecommendedChoices = {
    ...(main === null ? {} : { method_id: main.method_id }),
    ...(Array.isArray(reply.per_column) ? { per_column_override: perColumnEntries(reply.per_column, summary, options) } : {}),
    ...(isFitScope(reply.fit_scope) ? { fit_scope: reply.fit_scope } : {}),
  };
  return { choices, text: textOrNull(reply.rationale_zh), readable: true };
}

/**
 * Books the call's charge and, while the card is still open, stores the
 * recommendation with the choices it gives, laid over the selection as it
 * stands when the answer arrives: what the user changed during the call and
 * the answer does not give stays. A card executed meanwhile keeps what it
 * was executed with: a late answer changes nothing but the charge.
 */
export function applyRecommendation(cardId: string, recommendation: Recommendation, charge: number | null) {
  return (project: Project): Project => {
    const charged = addCharge(project, cardId, charge);
    if (liveCard(charged, cardId) === null) return charged;
    const { choices } = recommendation;
    return patchCard(cardId, {
      data: {
        ...choices,
        recommendation_ai: recommendation.text,
        proposal_source: choices.method_id === undefined ? "user" : "ai",
      },
    })(charged);
  };
}

export function recommendationToast(recommendation: Recommendation): { kind: "ok" | "info"; text: string } {
  return recommendation.readable
    ? { kind: "ok", text: "AI 推荐已回填" }
    : { kind: "info", text: "AI 回复无法解析，已忽略" };
}

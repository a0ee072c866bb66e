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

export interface Recommendation {
  readonly selection: WorkingSelection;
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
 * The selection after the advisor's answer: its main method when available,
 * its per-column methods (entries naming an unreported column or an
 * unavailable method dropped; no list keeps the user's), its fit scope when known.
 */
export function readRecommendation(
  text: string,
  current: WorkingSelection,
  summary: readonly MissingSummaryEntry[],
  options: readonly ImputationOption[],
): Recommendation {
  const reply = extractJsonObject(text);
  if (reply === null) return { selection: { ...current, fromAi: false }, text: UNREADABLE_RECOMMENDATION, readable: false };
  const main = availableMethod(options, reply.method_id);
  const selection: WorkingSelection = {
    method_id: main?.method_id ?? current.method_id,
    per_column_override: Array.isArray(reply.per_column)
      ? perColumnEntries(reply.per_column, summary, options)
      : current.per_column_override,
    fit_scope: isFitScope(reply.fit_scope) ? reply.fit_scope : current.fit_scope,
    random_seed: current.random_seed,
    fromAi: main !== null,
  };
  return { selection, text: textOrNull(reply.rationale_zh), readable: true };
}

/**
 * Books the call's charge and, while the card is still open, stores the
 * recommendation with the selection it leads to, so that it survives the
 * card being shown anew. A card executed meanwhile keeps what it was
 * executed with: a late answer changes nothing but the charge.
 */
export function applyRecommendation(cardId: string, recommendation: Recommendation, charge: number | null) {
  return (project: Project): Project => {
    const charged = addCharge(project, cardId, charge);
    if (liveCard(charged, cardId) === null) return charged;
    return patchCard(cardId, {
      data: {
        method_id: recommendation.selection.method_id,
        per_column_override: recommendation.selection.per_column_override,
        fit_scope: recommendation.selection.fit_scope,
        recommendation_ai: recommendation.text,
        proposal_source: recommendation.selection.fromAi ? "ai" : "user",
      },
    })(charged);
  };
}

export function recommendationToast(recommendation: Recommendation): { kind: "ok" | "info"; text: string } {
  return recommendation.readable
    ? { kind: "ok", text: "AI 推荐已回填" }
    : { kind: "info", text: "AI 回复无法解析，已忽略" };
}

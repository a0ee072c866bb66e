/** The cleaning agent's answer: adjustments to the detector's rules and its overall advice. */

import type { Project } from "../../projects/model";
import { asObject } from "../../values";
import { addCharge, patchLive } from "../shared/cardOps";
import { extractJsonObject } from "../shared/text";
import type { CleaningRule } from "./rules";

export interface Advice {
  readonly rules: readonly CleaningRule[];
  /** Adjustments that named an existing rule. */
  readonly applied: number;
  /** `summary_zh`, or null. */
  readonly summary: string | null;
  /** The answer held a JSON object. */
  readonly readable: boolean;
}

export const UNREADABLE_ADVICE = "AI 未返回可解析的 JSON，已忽略其建议。";

function adjust(rule: CleaningRule, entry: Readonly<Record<string, unknown>>): CleaningRule {
  const params = asObject(entry.params);
  const reason = typeof entry.reason_zh === "string" ? entry.reason_zh : "";
  return {
    ...rule,
    enabled: typeof entry.enabled === "boolean" ? entry.enabled : rule.enabled,
    params: params !== null && Object.keys(params).length > 0 ? { ...rule.params, ...params } : rule.params,
    rationale: reason === "" ? rule.rationale : `${rule.rationale}${rule.rationale === "" ? "" : " · "}AI：${reason}`,
  };
}

/** Applies the adjustments that name an existing rule; anything else in the answer is ignored. */
export function readAdvice(rules: readonly CleaningRule[], text: string): Advice {
  const reply = extractJsonObject(text);
  if (reply === null) return { rules, applied: 0, summary: null, readable: false };
  let next = [...rules];
  let applied = 0;
  const adjustments = Array.isArray(reply.adjustments) ? reply.adjustments : [];
  for (const value of adjustments) {
    const entry = asObject(value);
    if (entry === null || typeof entry.rule_id !== "string") continue;
    const index = next.findIndex((rule) => rule.rule_id === entry.rule_id);
    if (index < 0) continue;
    next[index] = adjust(next[index] as CleaningRule, entry);
    applied += 1;
  }
  return { rules: next, applied, summary: typeof reply.summary_zh === "string" ? reply.summary_zh : null, readable: true };
}

/**
 * Books the call's charge, and, while the card is still open, stores the
 * advised rules. A card closed meanwhile (executed or skipped) keeps the
 * rules it was closed with: a late answer changes nothing but the charge.
 */
export function applyAdvice(cardId: string, advice: Advice, charge: number | null) {
  const store = patchLive(cardId, {
    data: {
      rules: advice.rules,
      ai_summary: advice.summary,
      ai_applied: advice.applied,
      proposal_source: advice.readable ? "ai" : "rules",
    },
  });
  return (project: Project): Project => store(addCharge(project, cardId, charge));
}

export function adviceToast(advice: Advice): { kind: "ok" | "info"; text: string } {
  return advice.readable
    ? { kind: "ok", text: `AI 已补充 ${advice.applied} 条规则建议` }
    : { kind: "info", text: "AI 回复无法解析为规则调整，已忽略" };
}

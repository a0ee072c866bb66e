/** The cleaning agent's answer: adjustments to the detector's rules and its overall advice. */

import { patchCard, type Project } from "../../projects/model";
import { asObject } from "../../values";
import { addCharge, liveCard } from "../shared/cardOps";
import { extractJsonObject } from "../shared/text";
import { readCleaningRules, type CleaningRule } from "./rules";

/** One adjustment of the answer, for a rule the card holds. */
export interface Adjustment {
  readonly rule_id: string;
  /** Switches the rule when given. */
  readonly enabled: boolean | null;
  /** Laid over the rule's parameters when given and not empty. */
  readonly params: Readonly<Record<string, unknown>> | null;
  /** Appended to the rule's rationale when not empty. */
  readonly reason: string;
}

export interface Advice {
  /** The adjustments that named an existing rule, in the answer's order. */
  readonly adjustments: readonly Adjustment[];
  readonly applied: number;
  /** `summary_zh`, or null. */
  readonly summary: string | null;
  /** The answer held a JSON object. */
  readonly readable: boolean;
}

export const UNREADABLE_ADVICE = "AI 未返回可解析的 JSON，已忽略其建议。";

function readAdjustment(entry: Readonly<Record<string, unknown>>, ruleId: string): Adjustment {
  const params = asObject(entry.params);
  return {
    rule_id: ruleId,
    enabled: typeof entry.enabled === "boolean" ? entry.enabled : null,
    params: params !== null && Object.keys(params).length > 0 ? params : null,
    reason: typeof entry.reason_zh === "string" ? entry.reason_zh : "",
  };
}

/** Reads the adjustments that name one of `rules`; anything else in the answer is ignored. */
export function readAdvice(rules: readonly CleaningRule[], text: string): Advice {
  const reply = extractJsonObject(text);
  if (reply === null) return { adjustments: [], applied: 0, summary: null, readable: false };
  const known = new Set(rules.map((rule) => rule.rule_id));
  const adjustments: Adjustment[] = [];
  for (const value of Array.isArray(reply.adjustments) ? reply.adjustments : []) {
    const entry = asObject(value);
    if (entry === null || typeof entry.rule_id !== "string" || !known.has(entry.rule_id)) continue;
    adjustments.push(readAdjustment(entry, entry.rule_id));
  }
  const summary = typeof reply.summary_zh === "string" ? reply.summary_zh : null;
  return { adjustments, applied: adjustments.length, summary, readable: true };
}

function adjust(rule: CleaningRule, adjustment: Adjustment): CleaningRule {
  const { enabled, params, reason } = adjustment;
  return {
    ...rule,
    enabled: enabled ?? rule.enabled,
    params: params === null ? rule.params : { ...rule.params, ...params },
    rationale: reason === "" ? rule.rationale : `${rule.rationale}${rule.rationale === "" ? "" : " · "}AI：${reason}`,
  };
}

/** The rules with the advice laid over them; what the advice does not name stays as it is. */
export function advisedRules(rules: readonly CleaningRule[], advice: Advice): CleaningRule[] {
  return advice.adjustments.reduce(
    (current, adjustment) => current.map((rule) => (rule.rule_id === adjustment.rule_id ? adjust(rule, adjustment) : rule)),
    [...rules],
  );
}

/**
 * Books the call's charge, and, while the card is still open, lays the
 * advice over its rules as they stand when the answer arrives: a rule the
 * user switched or edited during the call keeps the user's change wherever
 * the advice says nothing about it. A card closed meanwhile (executed or
 * skipped) keeps the rules it was closed with.
 */
export function applyAdvice(cardId: string, advice: Advice, charge: number | null) {
  return (project: Project): Project => {
    const charged = addCharge(project, cardId, charge);
    const card = liveCard(charged, cardId);
    if (card === null) return charged;
    return patchCard(cardId, {
      data: {
        rules: advisedRules(readCleaningRules(card.data.rules), advice),
        ai_summary: advice.summary,
        ai_applied: advice.applied,
        proposal_source: advice.readable ? "ai" : "rules",
      },
    })(charged);
  };
}

export function adviceToast(advice: Advice): { kind: "ok" | "info"; text: string } {
  return advice.readable
    ? { kind: "ok", text: `AI 已补充 ${advice.applied} 条规则建议` }
    : { kind: "info", text: "AI 回复无法解析为规则调整，已忽略" };
}

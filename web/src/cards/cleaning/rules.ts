/**
 * The engine detector's cleaning rules as the card keeps them, and the
 * user's changes to them: toggles, the recommended set, edited parameters.
 */

import { asFiniteNumber, asObject, asText, asTextList, isPlainObject } from "../../values";

export type Risk = "low" | "med" | "high";

export interface CleaningRule {
  readonly rule_id: string;
  readonly action: string;
  /** Empty means the whole table. */
  readonly columns: readonly string[];
  readonly params: Readonly<Record<string, unknown>>;
  readonly affected_rows_est: number;
  /** A percentage. */
  readonly affected_pct: number;
  readonly rationale: string;
  /** The detector recommends it. */
  readonly default_on: boolean;
  readonly enabled: boolean;
  readonly risk: Risk;
}

/** The rule sent on a skip: it changes nothing, so the cleaned version equals its input. */
export const SKIP_RULE = Object.freeze({
  rule_id: null,
  action: "none",
  columns: [],
  params: {},
  affected_rows_est: 0,
  affected_pct: 0,
  rationale: "跳过清洗",
  default_on: false,
  enabled: true,
  risk: "low",
});

/** The action of a rule that only reports and cannot be switched on. */
const NO_ACTION = "none";

export const RISK_TAGS: Readonly<Record<Risk, { readonly text: string; readonly style: string }>> = {
  low: { text: "risk low", style: "inc" },
  med: { text: "risk med", style: "unc" },
  high: { text: "risk high", style: "exc" },
};

const readRisk = (value: unknown): Risk => (value === "low" || value === "high" ? value : "med");

/** One rule; null for an entry that is not an object or has no text `rule_id`. */
export function readCleaningRule(value: unknown): CleaningRule | null {
  const record = asObject(value);
  if (record === null || typeof record.rule_id !== "string") return null;
  return {
    rule_id: record.rule_id,
    action: asText(record.action, NO_ACTION),
    columns: asTextList(record.columns),
    params: asObject(record.params) ?? {},
    affected_rows_est: asFiniteNumber(record.affected_rows_est) ?? 0,
    affected_pct: asFiniteNumber(record.affected_pct) ?? 0,
    rationale: asText(record.rationale),
    default_on: record.default_on === true,
    enabled: record.enabled === true,
    risk: readRisk(record.risk),
  };
}

export function readCleaningRules(value: unknown): CleaningRule[] {
  if (!Array.isArray(value)) return [];
  return value.map(readCleaningRule).filter((rule): rule is CleaningRule => rule !== null);
}

/** A rule's share of rows: two decimals strictly between 0 and 1, else one; "—" for no number. */
export function formatRulePct(pct: unknown): string {
  if (typeof pct !== "number" || !Number.isFinite(pct)) return "—";
  return `${pct.toFixed(pct > 0 && pct < 1 ? 2 : 1)}%`;
}

const SHOWN_COLUMNS = 8;

/** The columns and parameters under a rule's head. */
export function ruleDetailLine(rule: CleaningRule): string {
  let line = rule.columns.length === 0 ? "（全表）" : rule.columns.slice(0, SHOWN_COLUMNS).join(" · ");
  if (rule.columns.length > SHOWN_COLUMNS) line += ` … 共 ${rule.columns.length} 列`;
  if (Object.keys(rule.params).length > 0) line += ` · params ${JSON.stringify(rule.params)}`;
  return line;
}

export const canToggle = (rule: CleaningRule): boolean => rule.action !== NO_ACTION;

export const enabledRules = (rules: readonly CleaningRule[]): CleaningRule[] => rules.filter((rule) => rule.enabled);

/** Switches one rule; a rule without an action stays as it is. */
export function toggleRule(rules: readonly CleaningRule[], ruleId: string, enabled: boolean): CleaningRule[] {
  return rules.map((rule) => (rule.rule_id === ruleId && canToggle(rule) ? { ...rule, enabled } : rule));
}

/** Every rule as the detector recommends it. */
export function recommendedRules(rules: readonly CleaningRule[]): CleaningRule[] {
  return rules.map((rule) => ({ ...rule, enabled: rule.default_on }));
}

export function replaceParams(
  rules: readonly CleaningRule[],
  ruleId: string,
  params: Readonly<Record<string, unknown>>,
): CleaningRule[] {
  return rules.map((rule) => (rule.rule_id === ruleId ? { ...rule, params } : rule));
}

/** The parameter text as the editor shows it. */
export const paramsText = (rule: CleaningRule): string => JSON.stringify(rule.params, null, 2);

export type ParamsParse =
  | { readonly ok: true; readonly params: Readonly<Record<string, unknown>> }
  | { readonly ok: false; readonly error: string };

/** The edited parameter text: a JSON object, or the error to show under the editor. */
export function parseParamsText(text: string): ParamsParse {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { ok: false, error: `JSON 无法解析：${error instanceof Error ? error.message : String(error)}` };
  }
  return isPlainObject(value) ? { ok: true, params: value } : { ok: false, error: "params 必须是 JSON 对象" };
}

/** "{n} 条规则 · {enabled} 启用". */
export function rulesSummary(rules: readonly CleaningRule[]): string {
  return `${rules.length} 条规则 · ${enabledRules(rules).length} 启用`;
}

import { describe, expect, it } from "vitest";
import { numericEntries, previewHeading, readCleaningPreview, sampleTable } from "./preview";
import {
  formatRulePct,
  parseParamsText,
  readCleaningRule,
  readCleaningRules,
  recommendedRules,
  replaceParams,
  ruleDetailLine,
  rulesSummary,
  toggleRule,
  type CleaningRule,
} from "./rules";
import { ruleWith } from "../../test/preparation";
import { deltaCards, detectionData, hasDetected, readDetection, transformText } from "./detection";

const rule = ruleWith;

describe("reading the detector's rules", () => {
  it.each<[string, unknown, CleaningRule | null]>([
    ["a full rule", {
      rule_id: "CL02", action: "drop_duplicates", columns: ["seqn"], params: { keep: "first" }, affected_rows_est: 6,
      affected_pct: 0.12, rationale: "seqn 重复", default_on: true, enabled: true, risk: "low",
    }, rule({
      rule_id: "CL02", action: "drop_duplicates", columns: ["seqn"], params: { keep: "first" }, affected_rows_est: 6,
      affected_pct: 0.12, rationale: "seqn 重复", default_on: true, enabled: true, risk: "low",
    })],
    ["mistyped fields take their defaults", {
      rule_id: "CL09", action: 3, columns: ["a", 1, "b"], params: [1], affected_rows_est: "12", affected_pct: null,
      rationale: 7, default_on: "yes", enabled: 1, risk: "severe",
    }, rule({ rule_id: "CL09", action: "none", columns: ["a", "b"] })],
    ["an entry without a text rule id", { rule_id: 4, action: "drop_rows" }, null],
    ["an entry that is no object", "CL01", null],
  ])("%s", (_case, given, expected) => {
    expect(readCleaningRule(given)).toEqual(expected);
  });

  it("drops unreadable entries from a list and reads anything else as no rules", () => {
    expect(readCleaningRules([{ rule_id: "CL01" }, null, { action: "x" }]).map((r) => r.rule_id)).toEqual(["CL01"]);
    expect(readCleaningRules({ rule_id: "CL01" })).toEqual([]);
  });
});

describe("rule display", () => {
  it.each<[unknown, string]>([
    [0.456, "0.46%"],
    [0, "0.0%"],
    [1, "1.0%"],
    [12.345, "12.3%"],
    [Number.NaN, "—"],
    ["3", "—"],
  ])("shows %s as %s", (pct, text) => {
    expect(formatRulePct(pct)).toBe(text);
  });

  const many = Array.from({ length: 10 }, (_, i) => `c${i + 1}`);
  it.each<[string, CleaningRule, string]>([
    ["the whole table", rule({ rule_id: "CL01" }), "（全表）"],
    ["columns and parameters", rule({ rule_id: "CL03", columns: ["bmi", "waist_cm"], params: { min: 12 } }), 'bmi · waist_cm · params {"min":12}'],
    ["more than eight columns", rule({ rule_id: "CL06", columns: many }), "c1 · c2 · c3 · c4 · c5 · c6 · c7 · c8 … 共 10 列"],
  ])("describes %s", (_case, given, line) => {
    expect(ruleDetailLine(given)).toBe(line);
  });
});

describe("changing rules", () => {
  const rules = [
    rule({ rule_id: "CL01", action: "none", default_on: false }),
    rule({ rule_id: "CL02", default_on: true, enabled: false }),
    rule({ rule_id: "CL08", default_on: false, enabled: true }),
  ];

  it.each<[string, string, boolean, boolean[]]>([
    ["switches a rule on", "CL02", true, [false, true, true]],
    ["switches a rule off", "CL08", false, [false, false, false]],
    ["leaves a rule without an action alone", "CL01", true, [false, false, true]],
    ["ignores an unknown rule", "CL99", true, [false, false, true]],
  ])("%s", (_case, id, enabled, states) => {
    expect(toggleRule(rules, id, enabled).map((r) => r.enabled)).toEqual(states);
  });

  it("sets every rule to the detector's recommendation", () => {
    expect(recommendedRules(rules).map((r) => r.enabled)).toEqual([false, true, false]);
    expect(rulesSummary(recommendedRules(rules))).toBe("3 条规则 · 1 启用");
  });

  it.each<[string, string, ReturnType<typeof parseParamsText>]>([
    ["an object", '{ "min": 10, "max": 60 }', { ok: true, params: { min: 10, max: 60 } }],
    ["a list", "[1, 2]", { ok: false, error: "params 必须是 JSON 对象" }],
    ["null", "null", { ok: false, error: "params 必须是 JSON 对象" }],
  ])("reads edited parameters: %s", (_case, text, parsed) => {
    expect(parseParamsText(text)).toEqual(parsed);
  });

  it("names the parser's complaint for text that is no JSON", () => {
    const parsed = parseParamsText("{min: 1");
    expect(parsed.ok).toBe(false);
    expect(parsed.ok ? "" : parsed.error).toMatch(/^JSON 无法解析：.+/);
  });

  it("replaces one rule's parameters", () => {
    expect(replaceParams(rules, "CL08", { upper_q: 0.99 }).map((r) => r.params)).toEqual([{}, {}, { upper_q: 0.99 }]);
  });
});

describe("the detector's answer", () => {
  it("stores rules, estimates, transforms and the tables that can be joined", () => {
    const detection = readDetection({
      rules: [{ rule_id: "CL02", enabled: true }, { rule_id: "CL03" }],
      delta_est: { rows_dropped_est: 9, note: "x" },
      upstream_transforms: [{ label: "年龄截尾", detail: "≥80 记为 80" }],
      supplement_available: ["nhanes.dr1tot", 3, "nhanes.rxq_rx"],
    });
    expect(detectionData(detection)).toEqual({
      rules: detection.rules,
      delta_est: { rows_dropped_est: 9, note: "x" },
      upstream_transforms: [{ label: "年龄截尾", detail: "≥80 记为 80" }],
      detected: true,
      supplement_available: ["nhanes.dr1tot", "nhanes.rxq_rx"],
      summary: "2 条规则 · 1 启用 · 2 张补充表可并入",
    });
    expect(deltaCards(detection.delta_est)).toEqual([["rows_dropped_est", 9]]);
  });

  it("reads an empty answer as no rules and no tables", () => {
    expect(detectionData(readDetection(null))).toMatchObject({ rules: [], supplement_available: [], summary: "0 条规则 · 0 启用" });
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ["nothing stored", {}, false],
    ["the detected mark", { detected: true, rules: [] }, true],
    ["stored rules", { rules: [{ rule_id: "CL01" }] }, true],
  ])("knows detection has run from %s", (_case, data, detected) => {
    expect(hasDetected(data)).toBe(detected);
  });

  it.each<[unknown, string]>([
    [{ label: "权重重算", detail: "" }, "权重重算"],
    [{ label: "权重重算", detail: "两周期合并" }, "权重重算 · 两周期合并"],
    ["平台已去标识", "平台已去标识"],
    [3, "3"],
  ])("tells a transform as text", (transform, text) => {
    expect(transformText(transform)).toBe(text);
  });
});

describe("the preview", () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => Object.fromEntries(
    Array.from({ length: 12 }, (_, c) => [`k${c + 1}`, c === 0 ? i : c === 1 ? null : `v${c}`]),
  ));

  it("keeps 200 sample rows of 300 and shows 50 rows of 10 columns", () => {
    const preview = readCleaningPreview({ rows_before: 5120, rows_after: 5111, per_rule_affected: { CL02: 6, CL03: "3" }, sample: rows(300) });
    expect(preview.sample).toHaveLength(200);
    expect(preview.per_rule_affected).toEqual({ CL02: 6 });
    expect(previewHeading(preview)).toBe("预览影响 · 5120 → 5111 行（−9）");
    const table = sampleTable(preview);
    expect(table?.columns).toEqual(["k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10"]);
    expect(table?.rows).toHaveLength(50);
    expect(table?.rows[3]?.slice(0, 3)).toEqual(["3", null, "v2"]);
    expect(table?.note).toBe("样例 200 行（≤200；仅本机展示，不进 AI）· 前 10 列");
  });

  it("shows no table without sample rows and reads a broken answer as empty", () => {
    const preview = readCleaningPreview({ rows_before: "x", sample: ["row"] });
    expect(preview).toEqual({ rows_before: 0, rows_after: 0, per_rule_affected: {}, sample: [] });
    expect(sampleTable(preview)).toBeNull();
  });

  it("keeps numeric entries only", () => {
    expect(numericEntries({ a: 1, b: Number.POSITIVE_INFINITY, c: "2", d: 0 })).toEqual({ a: 1, d: 0 });
  });
});

import { describe, expect, it } from "vitest";
import { RequestError } from "../../api/errors";
import { SURVEY_CONTEXT, ruleWith } from "../../test/preparation";
import { cardWith, projectWith } from "../../test/projects";
import type { CardContext } from "../shared/context";
import {
  closeCleaning,
  contextAfter,
  executionRationale,
  executionToast,
  isBadRule,
  readExecution,
  rulesToSend,
  type Closing,
} from "./execute";
import { SKIP_RULE } from "./rules";

const context: CardContext = { ...SURVEY_CONTEXT, ai_mode: "paid" };

const rules = [
  ruleWith({ rule_id: "CL02", action: "drop_duplicates", columns: ["seqn"], enabled: true }),
  ruleWith({ rule_id: "CL03", action: "set_na_out_of_range", columns: ["bmi"], params: { min: 12 }, enabled: true }),
  ruleWith({ rule_id: "CL08", action: "winsorize", enabled: false }),
];

const JOIN_RESULT = {
  n_added: 3,
  excluded_leakage: [],
  tables: [{ template_id: "nhanes.dr1tot", join_key: "seqn", join_level: "unit", n_units_matched: 4890, added_columns: ["a", "b", "c"] }],
};

const plainResult = {
  output_dataset_id: "ds_clean_1",
  input_dataset_id: "ds_raw_1",
  rows_before: 5120,
  rows_after: 5111,
  per_rule_affected: { CL02: 6, CL03: 3 },
  cols_dropped: [],
};
const joinedResult = {
  ...plainResult,
  input_dataset_id: "ds_supp_1",
  supplemented_dataset_id: "ds_supp_1",
  supplement: JOIN_RESULT,
};

describe("what is executed", () => {
  it("sends the enabled rules whole, or the one skip rule", () => {
    expect(rulesToSend("run", rules)).toEqual([rules[0], rules[1]]);
    expect(rulesToSend("skip", rules)).toEqual([SKIP_RULE]);
  });

  it.each<[string, unknown, boolean]>([
    ["a refused rule", new RequestError(422, "bad_rule", "rule_id 必须是文本"), true],
    ["another refusal", new RequestError(422, "bad_dataset", "x"), false],
    ["an engine that is down", new RequestError(0, "engine_unreachable", "x"), false],
  ])("resends a skip without rules only after %s", (_case, error, resend) => {
    expect(isBadRule(error)).toBe(resend);
  });
});

describe("reading the job's result", () => {
  it("takes the ids, falling back to the card's dataset for the input", () => {
    const execution = readExecution({ ...plainResult, input_dataset_id: "" }, context);
    expect(execution).toMatchObject({
      output_dataset_id: "ds_clean_1",
      input_dataset_id: "ds_raw_1",
      supplemented_dataset_id: null,
      supplement: null,
      rows_before: 5120,
      rows_after: 5111,
    });
    expect(contextAfter(context, execution)).toEqual({ ...context, dataset_id: "ds_clean_1" });
  });

  it("hands on the joined version", () => {
    expect(contextAfter(context, readExecution(joinedResult, context))).toEqual({
      ...context,
      dataset_id: "ds_clean_1",
      supplemented_dataset_id: "ds_supp_1",
    });
  });

  it.each<[string, unknown]>([
    ["no output id", { ...plainResult, output_dataset_id: "" }],
    ["no result at all", null],
  ])("refuses a result with %s", (_case, result) => {
    expect(() => readExecution(result, context)).toThrow(RequestError);
  });
});

describe("the rationale", () => {
  const execution = (result: Record<string, unknown>) => readExecution({ ...plainResult, ...result }, context);

  it.each<[string, number, Record<string, unknown>, string]>([
    ["rules without a join", 2, {}, "对 2 条规则执行清洗（CL02:drop_duplicates，CL03:set_na_out_of_range），剔除 9 行（0.2%）、0 列。"],
    [
      "rules after a join",
      2,
      { supplemented_dataset_id: "ds_supp_1", supplement: JOIN_RESULT, cols_dropped: ["x"] },
      "对 2 条规则执行清洗（CL02:drop_duplicates，CL03:set_na_out_of_range），剔除 9 行（0.2%）、1 列；清洗前先将 1 张补充表按分析单位聚合并入主表（dr1tot（逐分析单位 seqn）），新增 3 列，清洗基于 supplemented 版本。",
    ],
    ["rules on 0 rows", 2, { rows_before: 0, rows_after: 0 }, "对 2 条规则执行清洗（CL02:drop_duplicates，CL03:set_na_out_of_range），剔除 0 行（0.0%）、0 列。"],
    ["rows that grew", 2, { rows_before: 10, rows_after: 12 }, "对 2 条规则执行清洗（CL02:drop_duplicates，CL03:set_na_out_of_range），剔除 0 行（0.0%）、0 列。"],
    ["no rules", 0, {}, "未执行额外清洗。"],
    [
      "no rules after a join",
      0,
      { supplement: JOIN_RESULT },
      "未执行额外清洗；先将 1 张补充表按分析单位聚合并入主表（dr1tot（逐分析单位 seqn）），新增 3 列，清洗基于 supplemented 版本。",
    ],
    ["a join that added nothing", 0, { supplement: { ...JOIN_RESULT, n_added: 0 } }, "未执行额外清洗。"],
  ])("%s", (_case, n, result, rationale) => {
    expect(executionRationale(rules.slice(0, n), execution(result))).toBe(rationale);
  });
});

describe("closing the card", () => {
  const card = cardWith({
    id: "card_clean001",
    kind: "cleaning_plan",
    stage: "imported",
    status: "awaiting_user",
    chargedCny: 0.31,
    data: { ...context, rules, proposal_source: "ai" },
  });
  const start = projectWith({ stage: "imported", cards: [card] });
  const at = "2026-12-12T09:30:00.000Z";
  const closing = (fields: Partial<Closing>): Closing => ({
    mode: "run",
    rules,
    context,
    request: null,
    execution: readExecution(plainResult, context),
    at,
    ...fields,
  });

  it("records a run with its rules, the stage and the chat line", () => {
    const project = closeCleaning(card.id, closing({}))(start);
    expect(project.stage).toBe("cleaned");
    expect(project.cards[0]).toMatchObject({ status: "confirmed", stage: "cleaned", resolvedAt: at });
    expect(project.cards[0]?.data).toMatchObject({
      output_dataset_id: "ds_clean_1",
      skipped: false,
      input_dataset_id: "ds_raw_1",
      supplemented_dataset_id: null,
      supplement: null,
      supplement_on: false,
      supplement_tables: [],
      summary: "2 条规则 · 5120 → 5111 行 · −0 列",
    });
    expect(project.decisions[0]).toMatchObject({ cardType: "cleaning_plan", stage: "cleaned", source: "ai", chargedCny: 0.31 });
    expect(project.decisions[0]?.choice).toEqual({
      rules: [
        { rule_id: "CL02", action: "drop_duplicates", params: {}, columns: ["seqn"] },
        { rule_id: "CL03", action: "set_na_out_of_range", params: { min: 12 }, columns: ["bmi"] },
      ],
      rules_disabled: ["CL08"],
      proposal_source: "ai",
      raw_dataset_id: "ds_raw_1",
      input_dataset_id: "ds_raw_1",
      supplemented_dataset_id: null,
      output_dataset_id: "ds_clean_1",
      supplement_requested: null,
      supplement: null,
      rows_before: 5120,
      rows_after: 5111,
      per_rule_affected: { CL02: 6, CL03: 3 },
      cols_dropped: [],
    });
    expect(project.messages.at(-1)).toMatchObject({ role: "system", text: "清洗完成：5120 → 5111 行，新版本 cleaned ds_clean_1；进入 C07 插补选择。" });
  });

  it("records a skip after a join as the user's", () => {
    const request = { tables: ["nhanes.dr1tot"], join: "auto" as const };
    const skip = closing({ mode: "skip", request, execution: readExecution({ ...joinedResult, rows_after: 5120 }, context) });
    const project = closeCleaning(card.id, skip)(start);
    expect(project.cards[0]?.data).toMatchObject({
      skipped: true,
      supplement_on: true,
      supplement_tables: ["nhanes.dr1tot"],
      supplemented_dataset_id: "ds_supp_1",
      summary: "跳过清洗 · cleaned 版本同 supplemented · 补充表 +3 列",
    });
    expect(project.decisions[0]).toMatchObject({ source: "user" });
    expect(project.decisions[0]?.choice).toMatchObject({
      rules: [{ rule_id: null, action: "none" }],
      rules_disabled: ["CL02", "CL03", "CL08"],
      supplement_requested: request,
      supplement: { n_added: 3 },
    });
    expect(project.decisions[0]?.rationale).toMatch(/^未执行额外清洗；先将 1 张补充表/);
    expect(project.messages.at(-1)?.text).toBe(
      "清洗完成：5120 → 5120 行，新版本 cleaned ds_clean_1（先并入补充表 → supplemented ds_supp_1，新增 3 列）；进入 C07 插补选择。",
    );
    expect(executionToast(skip)).toBe("已跳过清洗 · 补充表 +3 列");
  });

  it("records a skip without a join against raw", () => {
    const project = closeCleaning(card.id, closing({ mode: "skip" }))(start);
    expect(project.cards[0]?.data.summary).toBe("跳过清洗 · cleaned 版本同 raw");
    expect(executionToast(closing({}))).toBe("清洗已执行");
  });

  it("records the rules' own proposal as the user's", () => {
    const own = { ...start, cards: [{ ...card, chargedCny: null, data: { ...card.data, proposal_source: "rules" } }] };
    const decision = closeCleaning(card.id, closing({}))(own).decisions[0];
    expect(decision).toMatchObject({ source: "user", chargedCny: null, choice: { proposal_source: "rules" } });
  });

  it("writes one decision however often it is closed", () => {
    const once = closeCleaning(card.id, closing({}))(start);
    expect(closeCleaning(card.id, closing({ mode: "skip" }))(once)).toBe(once);
  });
});

import { describe, expect, it } from "vitest";
import { RequestError } from "../../api/errors";
import {
  displayName,
  initialChoice,
  joinableSet,
  joinCountNote,
  joinKeys,
  joinRequest,
  joinSentence,
  joinSummary,
  levelTag,
  levelText,
  overlapText,
  planOrError,
  readSupplementPlan,
  readSupplementResult,
  switchJoin,
  tickTable,
  type JoinChoice,
} from "./join";

const AVAILABLE = ["nhanes.dr1tot", "nhanes.rxq_rx", "nhanes.paxmin"];

const planAnswer = {
  dataset_id: "ds_raw_1",
  available: true,
  unit_key: "seqn",
  admission_key: null,
  group_key: "",
  join: "unit",
  max_columns: 120,
  tables: [
    { template_id: "nhanes.dr1tot", rows: 4890, prefix: "dr1", columns: ["dr1tkcal"], join_key: "seqn", join_level: "unit", join_source: "manifest", overlap_unit: 0.456 },
    { template_id: "nhanes.rxq_rx", join_key: "seqn", join_level: "unit", join_source: "auto", note: "一人多行，按人聚合" },
    { template_id: "nhanes.paxmin", join_level: "unit", skipped_reason: "缺少连接键列 seqn" },
    { file: "no id" },
  ],
};
const plan = readSupplementPlan(planAnswer);

describe("the join plan", () => {
  it("reads tables, keys and levels", () => {
    expect(plan).toMatchObject({ available: true, unit_key: "seqn", admission_key: null, group_key: null, join: "unit", max_columns: 120 });
    expect(plan?.tables.map((t) => [t.template_id, t.join_level, t.join_source, t.skipped_reason])).toEqual([
      ["nhanes.dr1tot", "unit", "manifest", null],
      ["nhanes.rxq_rx", "unit", "auto", null],
      ["nhanes.paxmin", "unit", null, "缺少连接键列 seqn"],
    ]);
  });

  it.each<[string, unknown]>([
    ["no object", [planAnswer]],
    ["no boolean available", { ...planAnswer, available: "yes" }],
  ])("cannot read an answer with %s", (_case, answer) => {
    expect(readSupplementPlan(answer)).toBeNull();
    expect(() => planOrError(answer)).toThrow(new RequestError(0, "bad_plan", "supplement/plan 返回了无法解析的结构"));
  });

  it("reads odd levels as auto and a missing cap as 200", () => {
    expect(readSupplementPlan({ available: false, join: "ward" })).toMatchObject({ join: "auto", max_columns: 200, tables: [] });
  });

  it.each<[string, unknown, string[]]>([
    ["a plan joins its joinable tables", planAnswer, ["nhanes.dr1tot", "nhanes.rxq_rx"]],
    ["an unavailable plan joins nothing", { ...planAnswer, available: false }, []],
  ])("%s", (_case, answer, joinable) => {
    expect(joinableSet(readSupplementPlan(answer), AVAILABLE)).toEqual(joinable);
  });

  it("lets the detector's list stand in without a plan", () => {
    expect(joinableSet(null, AVAILABLE)).toEqual(AVAILABLE);
  });
});

describe("the switch and the selection", () => {
  const joinable = joinableSet(plan, AVAILABLE);

  it.each<[string, unknown, unknown, JoinChoice]>([
    ["nothing stored: on, everything joinable", undefined, undefined, { on: true, tables: ["nhanes.dr1tot", "nhanes.rxq_rx"] }],
    ["a stored table the plan skips drops out", true, ["nhanes.paxmin", "nhanes.rxq_rx"], { on: true, tables: ["nhanes.rxq_rx"] }],
    ["a stored empty list stays empty", true, [], { on: true, tables: [] }],
    ["a stored off switch stays off", false, undefined, { on: false, tables: ["nhanes.dr1tot", "nhanes.rxq_rx"] }],
  ])("%s", (_case, on, tables, choice) => {
    expect(initialChoice(joinable, on, tables)).toEqual(choice);
  });

  it("starts off when nothing can be joined", () => {
    expect(initialChoice([], undefined, undefined)).toEqual({ on: false, tables: [] });
  });

  it("joins the same tables after the switch goes off and on again", () => {
    const start: JoinChoice = { on: true, tables: ["nhanes.rxq_rx"] };
    const again = switchJoin(switchJoin(start, false, joinable), true, joinable);
    expect(again).toEqual(start);
    expect(joinRequest(again, joinable)).toEqual({ tables: ["nhanes.rxq_rx"], join: "auto" });
  });

  it("selects everything joinable when switched on with nothing joinable selected", () => {
    expect(switchJoin({ on: false, tables: ["nhanes.paxmin"] }, true, joinable)).toEqual({ on: true, tables: joinable });
  });

  it("ticks and unticks tables in selection order", () => {
    const ticked = tickTable(tickTable({ on: true, tables: [] }, "nhanes.rxq_rx", true), "nhanes.dr1tot", true);
    expect(ticked.tables).toEqual(["nhanes.rxq_rx", "nhanes.dr1tot"]);
    expect(tickTable(ticked, "nhanes.rxq_rx", false).tables).toEqual(["nhanes.dr1tot"]);
  });

  it.each<[string, JoinChoice, unknown]>([
    ["the selected joinable tables", { on: true, tables: ["nhanes.rxq_rx", "nhanes.paxmin", "nhanes.dr1tot"] }, { tables: ["nhanes.rxq_rx", "nhanes.dr1tot"], join: "auto" }],
    ["nothing with the switch off", { on: false, tables: joinable }, null],
    ["nothing without a joinable selection", { on: true, tables: ["nhanes.paxmin"] }, null],
  ])("requests %s", (_case, choice, request) => {
    expect(joinRequest(choice, joinable)).toEqual(request);
  });

  it.each<[string, boolean, unknown, JoinChoice, string]>([
    ["while the plan loads", true, null, { on: true, tables: [] }, "读取连接键…"],
    ["without a plan", false, null, { on: true, tables: [] }, "3 张待并入"],
    ["with a plan that skips a table", false, plan, { on: true, tables: joinable }, "2 / 2 张将并入 · 1 张不可并入"],
    ["with the switch off", false, plan, { on: false, tables: joinable }, "0 / 2 张将并入 · 1 张不可并入"],
  ])("counts tables %s", (_case, loading, given, choice, note) => {
    expect(joinCountNote(loading, given as typeof plan, AVAILABLE, choice)).toBe(note);
  });
});

describe("join texts", () => {
  it.each<[number | null, string]>([
    [0.456, "46%"],
    [1, "100%"],
    [0, "0%"],
    [null, "—"],
  ])("shows an overlap of %s as %s", (fraction, text) => {
    expect(overlapText(fraction)).toBe(text);
  });

  it.each<[string, string]>([
    ["nhanes.dr1tot", "dr1tot"],
    ["mimic.icu.chartevents", "icu.chartevents"],
    [".hidden", ".hidden"],
    ["plain", "plain"],
  ])("names %s as %s", (id, name) => {
    expect(displayName(id)).toBe(name);
  });

  it("names each level with the plan's keys or their stand-ins", () => {
    const keys = joinKeys(plan);
    expect([levelText("unit", keys), levelText("admission", keys), levelText("group", keys), levelText(null, keys)]).toEqual([
      "逐分析单位并入（seqn）",
      "逐住院并入（admission_row_id；同一住院的多条分析单位共享聚合值）",
      "逐个体并入（group_id；同一个体的多条分析单位共享聚合值）",
      "不并入",
    ]);
    expect([levelTag("unit"), levelTag("group"), levelTag(null)]).toEqual([
      { text: "join_level=unit", style: "inc" },
      { text: "join_level=group", style: "unc" },
      { text: "跳过", style: "exc" },
    ]);
  });
});

describe("the join result", () => {
  const resultAnswer = {
    n_added: 9,
    truncated: 2,
    warnings: ["x", 1],
    excluded_leakage: [{ column: "rx__chd_drug_n", reason: "结局词元 chd" }],
    tables: [
      { template_id: "nhanes.dr1tot", join_key: "seqn", join_level: "unit", n_units_matched: 4890, added_columns: ["dr1__kcal_mean", "dr1__kcal_max"] },
      { template_id: "nhanes.rxq_rx", join_key: "seqn", join_level: "group", n_units_matched: 2210, added_columns: ["rx__n"] },
      { template_id: "nhanes.paxmin", join_level: "unit", skipped_reason: "缺少连接键列 seqn" },
    ],
  };
  const result = readSupplementResult(resultAnswer);

  it("summarises the join for the decision", () => {
    expect(joinSummary(result)).toEqual({
      n_added: 9,
      truncated: 2,
      tables: [
        { template_id: "nhanes.dr1tot", join_key: "seqn", join_level: "unit", n_units_matched: 4890, n_added: 2, skipped_reason: null },
        { template_id: "nhanes.rxq_rx", join_key: "seqn", join_level: "group", n_units_matched: 2210, n_added: 1, skipped_reason: null },
        { template_id: "nhanes.paxmin", join_key: null, join_level: "unit", n_units_matched: 0, n_added: 0, skipped_reason: "缺少连接键列 seqn" },
      ],
      excluded_leakage: [{ column: "rx__chd_drug_n", reason: "结局词元 chd" }],
    });
    expect(joinSummary(null)).toBeNull();
  });

  it("tells the join in one sentence, skipped tables left out", () => {
    expect(joinSentence(result)).toBe(
      "先将 2 张补充表按分析单位聚合并入主表（dr1tot（逐分析单位 seqn）、rxq_rx（逐个体 seqn）），新增 9 列，其中 1 列疑似结局泄漏标记为 ignore，超出上限截断 2 列；",
    );
  });

  it.each<[string, unknown]>([
    ["nothing added", { ...resultAnswer, n_added: 0 }],
    ["no numeric n_added", { ...resultAnswer, n_added: "9" }],
    ["no result", null],
  ])("has no sentence with %s", (_case, answer) => {
    expect(joinSentence(readSupplementResult(answer))).toBe("");
  });

  it("leaves the key out of a table joined without one", () => {
    const plain = readSupplementResult({ n_added: 1, tables: [{ template_id: "x.diet", join_level: "unit", added_columns: ["a"] }] });
    expect(joinSentence(plain)).toBe("先将 1 张补充表按分析单位聚合并入主表（diet（逐分析单位）），新增 1 列；");
  });
});

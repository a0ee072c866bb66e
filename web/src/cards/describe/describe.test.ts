import { describe, expect, it } from "vitest";
import type { Card, Project } from "../../projects/model";
import { describeResult, surveyContext } from "../../test/preparation";
import { cardWith, projectWith } from "../../test/projects";
import type { CardContext } from "../shared/context";
import { readColumnProfile, type ColumnProfile } from "../shared/columns";
import { confirmDescribe, deferDescribe, describeRationale, methodSelectRecord, varianceText } from "./confirm";
import { findDeferredDescribe, reopenDeferred } from "./deferred";
import {
  INTERPRETER_SYSTEM_PROMPT,
  currentInterpretation,
  interpreterUserMessage,
  readInterpretation,
  storeInterpretation,
  joinClauses,
  storedInterpretation,
} from "./interpretation";
import { artifactLookup, groupLabels, readDescribeResult, tabCount } from "./result";
import { defaultGrouping, describeBody, groupingChoices, storeRun, toggled } from "./run";

const CONTEXT: CardContext = surveyContext("ds_imp");

function column(name: string, fields: Partial<ColumnProfile> = {}): ColumnProfile {
  return { ...readColumnProfile({ name, dtype: "int64", n_unique: 2 }), ...fields };
}

function projectWithCard(fields: Partial<Card> = {}): Project {
  return projectWith({
    stage: "imputed",
    cards: [cardWith({ id: "card_desc", kind: "describe", stage: "imputed", data: { ...CONTEXT }, ...fields })],
  });
}
const theCard = (project: Project) => project.cards.find((card) => card.id === "card_desc") as Card;

describe("reading a description", () => {
  it("reads Table 1 cells as text, an empty level as none", () => {
    const view = readDescribeResult(describeResult());
    expect(view.table1.rows[2]).toEqual({ variable: "waist_cm", level: null, overall: "99.1", groups: ["98.6", "106.2"], p_or_note: "" });
    expect(view.correlation.pairs).toHaveLength(3);
    expect([tabCount(view, "table1"), tabCount(view, "dist"), tabCount(view, "missing"), tabCount(view, "warn")]).toEqual([null, 3, 1, 1]);
  });

  const twoGroups = { ...describeResult().table1 as object };
  it.each([
    ["Table 1's own levels first", { table1: { ...twoGroups, group_levels: ["no", "yes"] } }, ["no", "yes"]],
    ["the digest's levels", {}, ["否", "是"]],
    ["the digest's labels when the levels do not fit", { digest: { group_levels: ["a"], group_labels: ["阴性", "阳性"] } }, ["阴性", "阳性"]],
    ["numbers as text", { digest: { groups: [0, 1] } }, ["0", "1"]],
    ["numbered groups when no list fits", { digest: { group_labels: ["a", "b", "c"] } }, ["组 1", "组 2"]],
    ["none without groups", { table1: { rows: [{ variable: "age", overall: 1 }] }, digest: { levels: [] } }, []],
  ])("group labels: %s", (_, fields, labels) => {
    expect(groupLabels(describeResult(fields))).toEqual(labels);
  });
});

describe("finding a tile's artifact", () => {
  const artifact = (artifact_id: string, name: string) => ({ artifact_id, name, caption_zh: "", thumb: true });
  const figures = [artifact("fig_age", "age"), artifact("fig_dup", "first figure"), artifact("fig_dup", "second figure"), artifact("shared", "as figure")];
  const tables = [artifact("tbl_1", "table1"), artifact("shared", "as table")];
  it.each([
    ["a figure", "fig_age", "age"],
    ["a table", "tbl_1", "table1"],
    ["the first of a repeated id", "fig_dup", "first figure"],
    ["the figure where a table has the same id", "shared", "as figure"],
    ["nothing for an unknown id", "fig_none", undefined],
  ])("%s", (_, id, name) => {
    expect(artifactLookup({ figures, tables }).get(id)?.name).toBe(name);
  });
});

describe("the grouping", () => {
  it.each([
    ["the target column, however many levels it has", [column("sex", { is_target_candidate: true }), column("chd", { role: "target", n_unique: 40 })], "chd"],
    ["none when the only candidate has 12 levels", [column("chd", { is_target_candidate: true, n_unique: 12 })], null],
    [
      "the candidate the engine suggests as target",
      [column("sex", { is_target_candidate: true }), column("chd", { is_target_candidate: true, role_suggestion: "target" })],
      "chd",
    ],
    ["else the first candidate", [column("age", { n_unique: 5 }), column("smoker", { is_target_candidate: true, n_unique: 3 })], "smoker"],
    ["not a text or date candidate", [column("note", { is_target_candidate: true, dtype: "text" }), column("d", { is_target_candidate: true, dtype: "datetime" })], null],
    ["not a design column", [column("sdmvpsu", { is_target_candidate: true, role: "psu" })], null],
    ["not a column suggested as design", [column("sdmvpsu", { is_target_candidate: true, role_suggestion: "psu" })], null],
    ["a role outside the list wins over a suggested design role", [column("grp", { is_target_candidate: true, role: "feature", role_suggestion: "psu" })], "grp"],
    ["none without columns", [], null],
  ])("default: %s", (_, columns, expected) => {
    expect(defaultGrouping(columns)).toBe(expected);
  });

  it("offers categorical-like columns with 2 to 10 levels that are no design columns", () => {
    const offered = groupingChoices([
      column("seqn", { role: "id", n_unique: 5 }),
      column("sex"),
      column("age", { n_unique: 62 }),
      column("smoker", { n_unique: 10, dtype: "category" }),
      column("one", { n_unique: 1 }),
      column("sdmvpsu", { role: "psu" }),
      column("visit", { dtype: "datetime" }),
      column("unknown", { n_unique: null }),
      column("chd", { role: "target" }),
    ]);
    expect(offered.map((c) => c.name)).toEqual(["sex", "smoker", "chd"]);
  });

  it("weights a run exactly when there is a survey design", () => {
    expect(describeBody(CONTEXT, "chd")).toEqual({ dataset_id: "ds_imp", group_by: "chd", weighted: true, survey_design: CONTEXT.survey_design });
    expect(describeBody({ ...CONTEXT, survey_design: null }, null)).toEqual({ dataset_id: "ds_imp", group_by: null, weighted: false, survey_design: null });
  });

  it("adds and removes a selected artifact", () => {
    expect(toggled(["a", "b"], "c", true)).toEqual(["a", "b", "c"]);
    expect(toggled(["a", "b"], "a", false)).toEqual(["b"]);
    expect(toggled(["a"], "a", true)).toEqual(["a"]);
  });
});

describe("storing a run", () => {
  const interpreted = { ai_interpretation: { headline_zh: "旧", result_job_id: "job_old" }, result_job_id: "job_old" };

  it("replaces the result and resets the selections; the reading of the earlier result stays, tagged with its run", () => {
    const after = storeRun("card_desc", describeResult(), "job_new", null, true)(
      projectWithCard({ status: "generating", data: { ...CONTEXT, ...interpreted, selected_figures: ["x"] } }),
    );
    expect(theCard(after).status).toBe("awaiting_user");
    expect(theCard(after).data).toMatchObject({
      result_job_id: "job_new",
      group_by: "chd",
      weighted: true,
      selected_figures: ["fig_age", "fig_bmi", "fig_waist"],
      selected_tables: ["tab_t1"],
      ai_interpretation: interpreted.ai_interpretation,
      summary: "Table 1 3 行 · 4 图 · 1 警告",
    });
    expect(storedInterpretation(theCard(after).data)).toMatchObject({ reading: { headline_zh: "旧" }, current: false });
  });

  it("keeps the requested grouping when Table 1 names none", () => {
    const result = describeResult({ table1: { ...(describeResult().table1 as object), group_by: "" } });
    expect(theCard(storeRun("card_desc", result, "j", "sex", false)(projectWithCard())).data.group_by).toBe("sex");
  });

  it("keeps a card put aside with 稍后 aside, and leaves a confirmed card alone", () => {
    const aside = storeRun("card_desc", describeResult(), "j", null, true)(projectWithCard({ status: "superseded", data: { deferred: true } }));
    expect(theCard(aside).status).toBe("superseded");
    expect(theCard(aside).data.result_job_id).toBe("j");
    const confirmed = projectWithCard({ status: "confirmed" });
    expect(storeRun("card_desc", describeResult(), "j", null, true)(confirmed)).toBe(confirmed);
  });
});

describe("the AI interpretation", () => {
  it("is given aggregates only, in lines the prompt's separators cannot break", () => {
    const view = readDescribeResult(
      describeResult({
        table1: {
          group_by: "chd",
          weighted: true,
          variance_method: "taylor",
          rows: [
            { variable: "age", level: null, overall: "47.9 (16.8)", groups: ["46.8", "64.1", "50.0"], p_or_note: "<0.001" },
            { variable: "sex", level: "male", overall: "1,234", groups: [], p_or_note: "" },
          ],
        },
        digest: { group_levels: ["否", "是", "不详"] },
      }),
    );
    expect(interpreterUserMessage(view, "chd")).toBe(
      [
        "分组变量：chd · 加权（taylor） · 组别 否 / 是 / 不详",
        "",
        "Table 1（每行：变量［水平］：总体；各组；p 或注）：",
        "- age：总体 47.9 (16.8)；否 46.8；是 64.1；不详 50.0；<0.001",
        "- sex［male］：总体 1，234；；-",
        "",
        "相关（pearson）top：bmi–waist_cm 0.91；age–waist_cm -0.85；age–bmi 0.12",
        "缺失率：bmi 0.0%；smoker 0.2%",
        "警告：waist_cm 与 bmi 高度相关（r=0.91）",
      ].join("\n"),
    );
    expect(INTERPRETER_SYSTEM_PROMPT.split("\n")).toHaveLength(4);
  });

  it("names groups beyond the labels by number, and says 无 for what is empty", () => {
    const view = readDescribeResult(
      describeResult({
        table1: { weighted: false, rows: [{ variable: "age", overall: 1, groups: [2, 3] }] },
        correlation: {},
        missingness: {},
        warnings: [],
        digest: {},
      }),
    );
    expect(interpreterUserMessage({ ...view, groupLabels: ["甲"] }, null).split("\n")).toEqual([
      "分组变量：不分组 · 未加权 · 组别 甲",
      "",
      "Table 1（每行：变量［水平］：总体；各组；p 或注）：",
      "- age：总体 1；甲 2；组2 3；-",
      "",
      "相关（）top：无",
      "缺失率：无",
      "警告：无",
    ]);
  });

  it.each([
    ["", { headline_zh: "AI 未返回正文。", unparsed: true }],
    ["  看起来腰围与冠心病相关。 ", { headline_zh: "看起来腰围与冠心病相关。", unparsed: true }],
    [
      '{"headline_zh":"腰围越大风险越高","findings":[{"statement_zh":"OR 1.03","strength":"strong"},"x"],"limitations_zh":["横断面"],"next_steps_zh":"加权 logit"}',
      { headline_zh: "腰围越大风险越高", findings: [{ statement_zh: "OR 1.03", strength: "strong" }], limitations_zh: ["横断面"], next_steps_zh: [] },
    ],
  ])("reads the reply %j", (text, expected) => {
    expect(readInterpretation(text, "job_1")).toEqual({ findings: [], limitations_zh: [], next_steps_zh: [], result_job_id: "job_1", ...expected });
  });

  it("stores a reading of the current result and books its charge", () => {
    const reading = readInterpretation('{"headline_zh":"h"}', "job_1");
    const after = storeInterpretation("card_desc", reading, 0.04)(projectWithCard({ data: { ...CONTEXT, result_job_id: "job_1" } }));
    expect(currentInterpretation(theCard(after).data)?.headline_zh).toBe("h");
    expect([theCard(after).chargedCny, after.chargedCny]).toEqual([0.04, 0.04]);
  });

  it("keeps a reply that arrives after a re-run as a reading of the earlier result", () => {
    const before = projectWithCard({ data: { result_job_id: "job_2", ai_interpretation: { headline_zh: "更早", result_job_id: "job_0" } } });
    const after = storeInterpretation("card_desc", readInterpretation('{"headline_zh":"迟到"}', "job_1"), 0.04)(before);
    expect(storedInterpretation(theCard(after).data)).toMatchObject({ reading: { headline_zh: "迟到", result_job_id: "job_1" }, current: false });
    expect(currentInterpretation(theCard(after).data)).toBeNull();
    expect(after.chargedCny).toBe(0.04);
  });

  it.each([
    ["after the card was confirmed", { status: "confirmed" as const, data: { result_job_id: "job_1" } }],
    [
      "late, over a reading of the current result",
      { status: "awaiting_user" as const, data: { result_job_id: "job_2", ai_interpretation: { headline_zh: "新", result_job_id: "job_2" } } },
    ],
  ])("only books the charge of a reply that arrives %s", (_, fields) => {
    const before = projectWithCard(fields);
    const after = storeInterpretation("card_desc", readInterpretation("{}", "job_1"), 0.04)(before);
    expect(theCard(after).data).toEqual(theCard(before).data);
    expect(after.chargedCny).toBe(0.04);
  });

  it.each([
    [["横断面数据只能说明关联。", "未加权。"], "横断面数据只能说明关联；未加权。"],
    [["横断面数据只能说明关联。", "未加权；"], "横断面数据只能说明关联；未加权。"],
    [["  加权 logit ", "报告 OR"], "加权 logit；报告 OR"],
    [["只有一条。"], "只有一条。"],
    [["只有一条"], "只有一条"],
  ])("joins the clauses %j with one mark between them", (clauses, joined) => {
    expect(joinClauses(clauses)).toBe(joined);
  });

  it("does not count a stored reading of another run", () => {
    expect(currentInterpretation({ result_job_id: "job_2", ai_interpretation: { headline_zh: "h", result_job_id: "job_1" } })).toBeNull();
    expect(currentInterpretation({ ai_interpretation: { headline_zh: "h" } })?.headline_zh).toBe("h");
  });
});

describe("closing the card", () => {
  it.each([
    ["none", "加权点估计，未做方差线性化"],
    ["taylor", "Taylor 线性化"],
    ["replicate_brr", "replicate_brr"],
  ])("variance %s reads %s", (method, text) => {
    expect(varianceText(method)).toBe(text);
  });

  it.each([
    [describeResult(), "chd", "描述统计按 chd 分组，采用抽样权重（Taylor 线性化）。"],
    [describeResult({ table1: { weighted: false, rows: [] } }), null, "描述统计不分组，未加权。"],
  ])("the rationale", (result, groupBy, rationale) => {
    expect(describeRationale(readDescribeResult(result), groupBy)).toBe(rationale);
  });

  function confirmed(data: Record<string, unknown>) {
    const start = projectWithCard({ data: { ...CONTEXT, result: describeResult(), ...data }, chargedCny: 0.04 });
    const card = theCard(start);
    const confirmation = {
      context: CONTEXT,
      result: describeResult(),
      groupBy: "chd",
      selectedFigures: ["fig_age"],
      selectedTables: ["tab_t1"],
    };
    const next = methodSelectRecord(card, confirmation);
    return { after: confirmDescribe(card.id, confirmation, next)(start), next };
  }

  it("confirms into method selection in one change", () => {
    const { after, next } = confirmed({ result_job_id: "job_1", ai_interpretation: { headline_zh: "h", result_job_id: "job_1" } });
    expect(after.stage).toBe("described");
    expect(theCard(after)).toMatchObject({
      status: "confirmed",
      stage: "described",
      data: { summary: "按 chd · 加权 · 进报告 1 图 1 表", selected_figures: ["fig_age"] },
    });
    expect(after.decisions).toEqual([
      expect.objectContaining({
        cardType: "describe",
        stage: "described",
        source: "user",
        chargedCny: 0.04,
        rationale: "描述统计按 chd 分组，采用抽样权重（Taylor 线性化）。",
        choice: {
          dataset_id: "ds_imp",
          group_by: "chd",
          weighted: true,
          variance_method: "taylor",
          selected_figures: ["fig_age"],
          selected_tables: ["tab_t1"],
          warnings: ["waist_cm 与 bmi 高度相关（r=0.91）"],
          ai_interpreted: true,
          digest_keys: ["group_levels", "n_rows", "outcome"],
        },
      }),
    ]);
    expect(after.cards.at(-1)).toEqual(next);
    expect(next).toMatchObject({
      kind: "method_select",
      stage: "described",
      title: "C09 方法选择",
      status: "awaiting_user",
      blocking: true,
      allowChat: false,
      data: {
        ...CONTEXT,
        digest: { group_levels: ["否", "是"], n_rows: 5120, outcome: "chd" },
        group_by: "chd",
        weighted: true,
        selected_figures: ["fig_age"],
        selected_tables: ["tab_t1"],
        describe_card_id: "card_desc",
        summary: "候选方法矩阵待生成",
      },
    });
    expect(after.messages.map((m) => [m.role, m.text, m.cardId])).toEqual([
      ["system", "描述统计已确认，阶段 imputed → described；进入 C09 方法选择。", null],
      ["assistant", "C09 方法选择", next.id],
    ]);
  });

  it("never claims a reading of a result the decision did not see", () => {
    const { after } = confirmed({ result_job_id: "job_2", ai_interpretation: { headline_zh: "h", result_job_id: "job_1" } });
    expect(after.decisions[0]?.choice.ai_interpreted).toBe(false);
  });

  it("confirms once", () => {
    const { after, next } = confirmed({});
    expect(confirmDescribe("card_desc", { context: CONTEXT, result: describeResult(), groupBy: null, selectedFigures: [], selectedTables: [] }, next)(after)).toBe(after);
  });

  it("puts the card aside with 稍后 and reopens it with everything it held", () => {
    const start = projectWithCard({ data: { ...CONTEXT, result: describeResult(), selected_figures: ["fig_bmi"], ai_interpretation: { headline_zh: "h" } } });
    const aside = deferDescribe("card_desc")(start);
    expect(aside.stage).toBe("imputed");
    expect(theCard(aside)).toMatchObject({ status: "superseded", data: { deferred: true, summary: "已「稍后」关闭 · 可从主舞台入口重开" } });
    expect(findDeferredDescribe(aside)?.id).toBe("card_desc");
    expect(aside.messages.at(-1)?.text).toBe("C08 已「稍后」关闭：描述统计结果保留在卡内，阶段不回退；主舞台入口「重开 C08」可继续。");
    const reopened = theCard(reopenDeferred(aside));
    expect(reopened).toMatchObject({ status: "awaiting_user", resolvedAt: null, data: { deferred: false, selected_figures: ["fig_bmi"], ai_interpretation: { headline_zh: "h" } } });
    expect(reopened.data.result).toEqual(describeResult());
  });
});

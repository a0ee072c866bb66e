import { describe, expect, it } from "vitest";
import { cardWith, projectWith } from "../../test/projects";
import { ruleWith } from "../../test/preparation";
import { adviceToast, advisedRules, applyAdvice, readAdvice, UNREADABLE_ADVICE } from "./advice";
import { datasetProfile, readColumnProfile, type ColumnProfile } from "../shared/columns";
import { protectedColumns } from "./columns";
import { CLEANING_SYSTEM_PROMPT, cleaningUserMessage, promptColumns } from "./prompt";

const column = (name: string, fields: Record<string, unknown> = {}): ColumnProfile =>
  readColumnProfile({ name, dtype: "float64", n_missing: 0, n_unique: 10, ...fields });

describe("the cleaning agent's prompt", () => {
  const rules = [
    ruleWith({
      rule_id: "CL05",
      action: "recode_sentinel",
      columns: ["smoker"],
      params: { values: [7, 9], to: null, note: "a,b" },
      affected_rows_est: 38,
      affected_pct: 0.74,
      rationale: "问卷拒答码",
      default_on: true,
      enabled: true,
      risk: "low",
    }),
    ruleWith({ rule_id: "CL02", action: "drop_duplicates", columns: [], affected_rows_est: 6, affected_pct: 0.12 }),
  ];
  const columns = [
    column("seqn", { dtype: "int64", role: "id", n_unique: 5120 }),
    column("bmi", { n_missing: 41, n_unique: 1874, range_flags: ["lt_min", "gt_max"] }),
    column("smoker", { dtype: "category", n_unique: 3 }),
    column("age", { dtype: "int64", n_unique: 62 }),
    column("waist_cm", { n_missing: 87, role_suggestion: "feature", sentinel_hits: [9999] }),
  ];

  it("states the answer's exact shape", () => {
    expect(CLEANING_SYSTEM_PROMPT.split("\n")).toHaveLength(4);
    expect(CLEANING_SYSTEM_PROMPT).toContain('格式：{"adjustments":[{"rule_id":"CL02","enabled":true,"params":{},"reason_zh":"一句话"}],"summary_zh":"整体建议 ≤120 字"}');
  });

  it("sends the profile in summary, the rules with summarised parameters, and the transforms", () => {
    const message = cleaningUserMessage({
      databaseId: "nhanes",
      nRows: 5120,
      columns,
      surveyDesign: { weight: "wtmec2yr", psu: "sdmvpsu", strata: "sdmvstra" },
      rules,
      upstreamTransforms: [{ label: "年龄截尾", detail: "≥80 记为 80" }, "平台已去标识"],
    });
    expect(message.split("\n")).toEqual([
      "数据集：nhanes · 5120 行 · 5 列 · 抽样设计列 wtmec2yr/sdmvpsu/sdmvstra",
      "",
      "列摘要（列名；dtype；缺失率；唯一数；角色；哨兵命中种数；量程标记）：",
      "- bmi（float64；缺失 0.8%；唯一 1874；角色 -；哨兵命中 0 种；量程 lt_min/gt_max）",
      "- smoker（category；缺失 0.0%；唯一 3；角色 -；哨兵命中 0 种；量程 -）",
      "- waist_cm（float64；缺失 1.7%；唯一 10；角色 feature；哨兵命中 1 种；量程 -）",
      "",
      "检测器规则：",
      '- CL05：action=recode_sentinel；columns=smoker；params={"values_n":2，"note":"a，b"}；影响 38 行（0.74%）；risk=low；默认启用；理由：问卷拒答码',
      '- CL02：action=drop_duplicates；columns=-；params={}；影响 6 行（0.12%）；risk=med；默认关闭；理由：',
      "",
      "上游已知转换（后端交付，不可改）：年龄截尾 · ≥80 记为 80；平台已去标识",
    ]);
  });

  it("never carries the values of a rule's parameters", () => {
    const message = cleaningUserMessage({ databaseId: null, nRows: 0, columns, surveyDesign: null, rules, upstreamTransforms: [] });
    expect(message).toContain('"values_n":2');
    expect(message).not.toMatch(/\[7/);
    expect(message.split("\n")[0]).toBe("数据集：未知库 · 0 行 · 5 列");
    expect(message).toContain("- bmi（float64；缺失 0%；");
    expect(message.split("\n").at(-1)).toBe("上游已知转换：无");
  });

  it("sends at most 150 column lines, in profile order", () => {
    const wide = Array.from({ length: 200 }, (_, i) => column(`x${i}`, { n_missing: 1 }));
    const chosen = promptColumns(wide, []);
    expect(chosen).toHaveLength(150);
    expect([chosen[0]?.name, chosen[149]?.name]).toEqual(["x0", "x149"]);
  });
});

describe("the agent's advice", () => {
  const rules = [
    ruleWith({ rule_id: "CL02", enabled: true, params: { keep: "first" }, rationale: "seqn 重复" }),
    ruleWith({ rule_id: "CL08", enabled: false, params: { upper_q: 0.995 } }),
  ];

  it("applies adjustments that name a rule and ignores the rest", () => {
    const text = JSON.stringify({
      adjustments: [
        { rule_id: "CL08", enabled: true, params: { upper_q: 0.99 }, reason_zh: "腰围极端值影响加权均值" },
        { rule_id: "CL02", params: {}, reason_zh: "" },
        { rule_id: "CL77", enabled: true },
        { enabled: false },
        "CL02",
      ],
      summary_zh: "建议启用缩尾",
    });
    const advice = readAdvice(rules, `好的：\n${text}`);
    expect(advice.applied).toBe(2);
    expect(advice.summary).toBe("建议启用缩尾");
    expect(advisedRules(rules, advice)).toEqual([
      rules[0],
      { ...rules[1], enabled: true, params: { upper_q: 0.99 }, rationale: "AI：腰围极端值影响加权均值" },
    ]);
  });

  it("appends the reason to an existing rationale", () => {
    const advice = readAdvice(rules, '{"adjustments":[{"rule_id":"CL02","enabled":"no","reason_zh":"保留首条"}]}');
    expect(advisedRules(rules, advice)[0]).toMatchObject({ enabled: true, rationale: "seqn 重复 · AI：保留首条", params: { keep: "first" } });
    expect(advice.summary).toBeNull();
  });

  it("changes nothing for an unreadable answer", () => {
    const advice = readAdvice(rules, "抱歉，我无法给出建议。");
    expect(advice).toEqual({ adjustments: [], applied: 0, summary: null, readable: false });
    expect(advisedRules(rules, advice)).toEqual(rules);
    expect(adviceToast(advice)).toEqual({ kind: "info", text: "AI 回复无法解析为规则调整，已忽略" });
    expect(UNREADABLE_ADVICE).toBe("AI 未返回可解析的 JSON，已忽略其建议。");
  });

  const card = cardWith({ id: "card_clean001", kind: "cleaning_plan", data: { rules } });
  const advice = readAdvice(rules, '{"adjustments":[{"rule_id":"CL08","enabled":true}],"summary_zh":"ok"}');

  it("stores the advice on an open card and books the charge", () => {
    const project = applyAdvice(card.id, advice, 0.31)(projectWith({ cards: [card] }));
    expect(project.chargedCny).toBe(0.31);
    expect(project.cards[0]).toMatchObject({ chargedCny: 0.31, chargedSource: "ledger" });
    expect(project.cards[0]?.data).toMatchObject({ rules: advisedRules(rules, advice), ai_summary: "ok", ai_applied: 1, proposal_source: "ai" });
    expect(adviceToast(advice)).toEqual({ kind: "ok", text: "AI 已补充 1 条规则建议" });
  });

  it("lays the advice over the rules as they stand when it arrives", () => {
    // Asked about `rules`; meanwhile the user switched CL02 off and edited CL08's parameters.
    const edited = [{ ...rules[0]!, enabled: false }, { ...rules[1]!, params: { upper_q: 0.98, lower_q: 0.01 } }];
    const late = readAdvice(rules, '{"adjustments":[{"rule_id":"CL08","enabled":true,"params":{"upper_q":0.99}}]}');
    const project = applyAdvice(card.id, late, null)(projectWith({ cards: [{ ...card, data: { rules: edited } }] }));
    expect(project.cards[0]?.data.rules).toEqual([
      edited[0],
      { ...edited[1], enabled: true, params: { upper_q: 0.99, lower_q: 0.01 } },
    ]);
  });

  it("only books the charge once the card has been executed", () => {
    const closed = { ...card, status: "confirmed" as const };
    const project = applyAdvice(card.id, advice, 0.31)(projectWith({ cards: [closed] }));
    expect(project.chargedCny).toBe(0.31);
    expect(project.cards[0]?.data).toEqual(closed.data);
  });

  it("marks an unreadable answer as the rules' own proposal", () => {
    const project = applyAdvice(card.id, readAdvice(rules, "?"), null)(projectWith({ cards: [card] }));
    expect(project.cards[0]?.data).toMatchObject({ proposal_source: "rules", ai_summary: null, ai_applied: 0 });
    expect(project.chargedCny).toBe(0);
  });
});

describe("the dataset profile", () => {
  const project = {
    datasets: [
      { dataset_id: "ds_a", n_rows: 10, columns: [{ name: "seqn", role: "id", sentinel_hits: [1, 2] }] },
      { dataset_id: "ds_b", columns: "x" },
    ],
  };

  it.each<[string, string, number, number]>([
    ["a listed dataset", "ds_a", 1, 10],
    ["a dataset without columns", "ds_b", 0, 0],
    ["an unknown dataset", "ds_c", 0, 0],
  ])("reads %s", (_case, id, columns, rows) => {
    const profile = datasetProfile(project, id);
    expect([profile.columns.length, profile.n_rows]).toEqual([columns, rows]);
  });

  it("counts sentinel kinds and names the protected columns", () => {
    expect(datasetProfile(project, "ds_a").columns[0]?.sentinel_hits).toBe(2);
    const columns = [
      column("seqn", { role: "id" }),
      column("wtmec2yr", { role_suggestion: "weight" }),
      column("bmi", { role: "feature" }),
      column("sdmvpsu", { role: "psu", role_suggestion: "strata" }),
    ];
    expect(protectedColumns(columns)).toEqual(["seqn(id)", "wtmec2yr(weight)", "sdmvpsu(psu)"]);
  });
});

import { describe, expect, it } from "vitest";
import type { DecisionEntry } from "../../projects/model";
import { messageWith, projectWith } from "../../test/projects";
import { rankCatalogue, routerMessages, routingQuestion, rulesRationale } from "./ranking";

const entry = (database_id: string, status = "available") => ({ database_id, availability: { status } });
const ALL = ["seer", "eicu", "mimic-iii", "mimic-iv", "aging-cohorts", "arxiv-metadata", "nhanes"].map((id) => entry(id));
const ids = (question: string, entries = ALL) => rankCatalogue(entries, question).map((r) => r.entry.database_id);

describe("ranking the catalogue", () => {
  it.each<[string, string, ReturnType<typeof entry>[], string[]]>([
    ["two hits for mimic-iv, one for mimic-iii", "重症脓毒患者的乳酸", ALL, ["mimic-iv", "mimic-iii", "nhanes"]],
    ["eICU hits icu three times and itself once more", "eICU 各中心差异", ALL, ["eicu", "mimic-iv", "mimic-iii"]],
    ["upper-case keywords match", "NHANES 成人 BMI", ALL, ["nhanes", "arxiv-metadata", "aging-cohorts"]],
    [
      "without hits available entries come first, then table order, then catalogue order",
      "完全无关",
      [entry("zeta"), entry("seer", "restricted"), entry("alpha"), entry("eicu"), entry("nhanes", "restricted")],
      ["eicu", "zeta", "alpha"],
    ],
    ["five entries give exactly three, in table order", "", ALL.slice(0, 5), ["aging-cohorts", "mimic-iv", "mimic-iii"]],
    ["an unavailable entry loses the +1 but keeps its hits", "肿瘤生存", [entry("nhanes"), entry("seer", "restricted")], ["seer", "nhanes"]],
  ])("%s", (_case, question, entries, expected) => {
    expect(ids(question, entries)).toEqual(expected);
  });

  it("gives each candidate its reason", () => {
    const reasons = rankCatalogue([entry("seer"), entry("nhanes"), entry("other")], "肿瘤").map((r) => r.reason);
    expect(reasons).toEqual([
      "题目是肿瘤登记与生存分析：SEER 提供分期、随访时间与结局",
      "题目落在成人营养与体测横断面：NHANES 同时提供暴露、自报结局与 MEC 权重 / 分层 / PSU，可直接做加权分析（题目未直接命中该库关键词，列为备选）",
      "库目录内的其他候选，供口径对照",
    ]);
  });
});

describe("the routing question", () => {
  const clarified = (rationale: string): DecisionEntry => ({
    seq: 1,
    at: "2025-01-01T00:00:00Z",
    cardType: "clarify_qa",
    stage: "intake",
    source: "ai",
    choice: {},
    rationale,
    chargedCny: null,
  });
  it.each<[string, Parameters<typeof projectWith>[0], string]>([
    ["the trimmed question", { question: "  腰围与冠心病 " }, "腰围与冠心病"],
    ["the first user message when the question is blank", { question: " ", messages: [messageWith(1, "system", "x"), messageWith(2, "user", "ICU 乳酸"), messageWith(3, "user", "later")] }, "ICU 乳酸"],
    ["empty without either", { question: "" }, ""],
    [
      "every clarification outcome, joined",
      { question: "腰围", decisions: [clarified("第一轮结论"), { ...clarified("第二轮结论"), seq: 2 }, { ...clarified("不算"), cardType: "db_candidates" }] },
      "腰围\n澄清结论：第一轮结论；第二轮结论",
    ],
  ])("%s", (_case, fields, expected) => {
    expect(routingQuestion(projectWith(fields))).toBe(expected);
  });
});

describe("rationale and router prompt", () => {
  const candidates = [
    { database_id: "nhanes", display_name: "NHANES", tier: "open", availability_status: "available", reason: "营养横断面" },
    { database_id: "mimic-iv", display_name: "MIMIC-IV", tier: "controlled", availability_status: "restricted", reason: "ICU" },
  ];
  it("names the first candidate, or says there is none", () => {
    expect(rulesRationale(candidates)).toBe("按题目关键词排序：NHANES 排在首位——营养横断面。其余候选按匹配度与可用性依次列出。");
    expect(rulesRationale([])).toBe("库目录里没有可用候选。");
  });

  it("lists the candidates, numbered, under the question", () => {
    const [system, user] = routerMessages("腰围\n澄清结论：x", candidates);
    expect(system?.role).toBe("system");
    expect(user?.content).toBe(
      "研究问题：\n腰围\n澄清结论：x\n\n候选（已按规则初排）：\n1. NHANES（nhanes，档位 open，可用性 available）\n2. MIMIC-IV（mimic-iv，档位 controlled，可用性 restricted）",
    );
  });
});

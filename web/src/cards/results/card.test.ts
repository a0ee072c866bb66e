import { describe, expect, it } from "vitest";
import { activeCard } from "../../projects/model";
import { cardWith, contextWith, projectWith } from "../../test/projects";
import { newResultsCard } from "../constructors";
import { askFurtherMethods, firstChoices, goToReport } from "./card";
import { readRunResult } from "./rules";

const CONTEXT = contextWith({ raw_dataset_id: null, ai_mode: "paid" });
const result = (id: string, figures: string[]) =>
  readRunResult({ run_id: id, family: "glm", model_id: `m_${id}`, figures: figures.map((name) => ({ artifact_id: name, name })) });

describe("firstChoices", () => {
  const results = [result("r1", ["main_effect", "roc"]), result("r2", ["fig1"])];
  it("writes the defaults once, keeping a stored list", () => {
    expect(firstChoices({}, results)).toEqual({ included_figures: ["main_effect"], included_tables: [], summary: "2 个成功运行 · 待选图表" });
    expect(firstChoices({ included_figures: ["roc"] }, results)).toMatchObject({ included_figures: ["roc"], included_tables: [] });
    expect(firstChoices({ included_figures: ["roc"], included_tables: [] }, results)).toBeNull();
  });
});

describe("goToReport", () => {
  it("merges the descriptive choices first and records only this card's", () => {
    const card = {
      ...newResultsCard(CONTEXT, ["r1", "r2"], ["r1"], "card_c10"),
      data: {
        ...newResultsCard(CONTEXT, ["r1"], ["r1"], "card_c10").data,
        included_figures: ["b", "c"],
        included_tables: ["t9"],
        theme: "lancet",
        interpretations: {
          r1: { text: "解读", agent_call_id: "req_1", model: "m", charged_cny: 0.3 },
          r2: { text: "无编号", agent_call_id: null, model: "m", charged_cny: null },
        },
      },
      chargedCny: 0.3,
    };
    const describe = cardWith({ id: "c08", kind: "describe", status: "confirmed", data: { selected_figures: ["a", "b"], selected_tables: ["t1"] } });
    const next = goToReport(card, [result("r1", ["b", "c"])], "T")(projectWith({ name: "腰围", cards: [describe, card] }));
    expect(next.cards[1]).toMatchObject({ status: "confirmed", resolvedAt: "T", data: { summary: "纳入 2 图 1 表 · AI 解读 2 次" } });
    expect(activeCard(next)).toMatchObject({
      kind: "report_gen",
      data: {
        included_figures: ["a", "b", "c"],
        included_tables: ["t1", "t9"],
        theme: "lancet",
        title: "腰围",
        parent_card_id: card.id,
        interpretations: { r1: { text: "解读", agent_call_id: "req_1", model: "m" }, r2: { text: "无编号", agent_call_id: null, model: "m" } },
      },
    });
    expect(next.decisions[0]).toMatchObject({
      cardType: "results",
      chargedCny: 0.3,
      rationale: "结果图表：glm·m_r1；纳入报告 2 图、1 表，期刊主题 lancet；AI 解读 2 次。",
      choice: {
        run_ids: ["r1"],
        included_figures: ["b", "c"],
        interpretations: [
          { run_id: "r1", agent_call_id: "req_1", model: "m", charged_cny: 0.3 },
          { run_id: "r2", agent_call_id: null, model: "m", charged_cny: null },
        ],
      },
    });
    expect(next.messages.at(-1)?.text).toBe("已选定 2 图 1 表（连同 C08 的 2 图 1 表），进入 C12 报告生成");
    expect(next.stage).toBe("intake");
  });
});

describe("askFurtherMethods", () => {
  it("opens an extension over this card, which stays open", () => {
    const card = newResultsCard(CONTEXT, ["r1"], ["r1"], "card_c10");
    const next = askFurtherMethods(card)(projectWith({ cards: [card] }));
    expect(next.cards[0].status).toBe("awaiting_user");
    expect(activeCard(next)).toMatchObject({ kind: "method_select", data: { mode: "extend", extends_card_id: card.id } });
    expect(next.messages.at(-1)?.text).toBe("补跑其他方法：新开 C09（mode=extend），已有结果保留");
  });
});

import { describe, expect, it } from "vitest";
import { activeCard, type Card } from "../../projects/model";
import { cardWith, contextWith, decisionWith, projectWith } from "../../test/projects";
import { newRunProgressCard } from "../constructors";
import { backToMethods, closeRunCard, settleBatch } from "./card";
import { readRuns } from "./progress";

const CONTEXT = contextWith();
const runs = (...entries: [string, string][]) =>
  readRuns({ runs: entries.map(([run_id, status]) => ({ run_id, status, family: "glm", job_type: "regression", model_id: `m_${run_id}` })) });

function projectWithRunCard(mode: "propose" | "extend" = "propose") {
  const card = newRunProgressCard(CONTEXT, ["a", "b", "c"], "card_c09", 7, mode, mode === "extend" ? "card_c11" : null);
  return { card, project: projectWith({ stage: "methods_confirmed", cards: [card] }) };
}

describe("settleBatch", () => {
  it("writes a decision per run, closes the card and opens the results with the succeeded runs", () => {
    const { card, project } = projectWithRunCard();
    const batch = runs(["a", "succeeded"], ["b", "failed"], ["c", "succeeded"]);
    const outcome = settleBatch(card, batch, batch, "T");
    const next = outcome.change(project);
    expect([outcome.succeeded, outcome.total]).toEqual([2, 3]);
    expect(next.decisions.map((d) => [d.cardType, (d.choice as { run_id: string }).run_id])).toEqual([
      ["run_progress", "a"],
      ["run_progress", "b"],
      ["run_progress", "c"],
    ]);
    expect(next.stage).toBe("analyzed");
    expect(next.cards[0]).toMatchObject({ status: "confirmed", stage: "analyzed", resolvedAt: "T", data: { finalized: true, summary: "2/3 个运行成功" } });
    expect(activeCard(next)).toMatchObject({ kind: "results", data: { run_ids: ["a", "b", "c"], succeeded_ids: ["a", "c"], parent_card_id: card.id } });
    expect(next.messages.at(-1)?.text).toBe("本机运行完成：2/3 成功，进入 C11 结果图表");
  });

  it("leaves the card for review when every run failed or was cancelled, without moving the stage", () => {
    const { card, project } = projectWithRunCard();
    const batch = runs(["a", "cancelled"], ["b", "failed"]);
    const next = settleBatch(card, batch, batch).change(project);
    expect(next.cards).toHaveLength(1);
    expect(next.cards[0]).toMatchObject({ status: "needs_review", data: { finalized: true, all_failed: true, summary: "全部 2 个运行失败" } });
    expect(next.stage).toBe("methods_confirmed");
    expect(next.decisions).toHaveLength(2);
  });

  it.each<[string, Partial<Card>]>([
    ["settled by another view of the card", { status: "confirmed", data: { finalized: true } }],
    ["left for review by another view of the card", { status: "needs_review", data: { finalized: true, all_failed: true } }],
    ["closed meanwhile", { status: "rejected" }],
  ])("changes nothing once the stored card is %s", (_case, stored) => {
    const { card, project } = projectWithRunCard();
    const storedCard = { ...card, ...stored, data: { ...card.data, ...stored.data } };
    const latest = { ...project, cards: [storedCard] };
    for (const batch of [runs(["a", "succeeded"], ["b", "failed"]), runs(["a", "failed"])]) {
      expect(settleBatch(card, batch, batch).change(latest)).toBe(latest);
    }
  });

  it("shows every run of the project after an extension", () => {
    const { card, project } = projectWithRunCard("extend");
    const all = runs(["o1", "succeeded"], ["o2", "failed"], ["o3", "succeeded"], ["o4", "succeeded"], ["a", "succeeded"]);
    const next = settleBatch(card, all.slice(-1), all).change(project);
    expect(activeCard(next)?.data).toMatchObject({ run_ids: ["o1", "o2", "o3", "o4", "a"], succeeded_ids: ["o1", "o3", "o4", "a"] });
  });
});

describe("going back", () => {
  it("opens a method selection with the earlier choices and keeps the decisions", () => {
    const { card } = projectWithRunCard("extend");
    const decision = decisionWith({ cardType: "method_select", stage: "methods_confirmed", choice: { selected: [{ family: "glm", model_id: "logit" }] } });
    const earlier = cardWith({ id: "card_c09", kind: "method_select", status: "confirmed", data: { roles: { target: "chd" }, selected: { glm: ["logit"] } } });
    const next = backToMethods(card, "T")(projectWith({ cards: [earlier, card], decisions: [decision] }));
    expect(next.cards[1]).toMatchObject({ status: "rejected", resolvedAt: "T" });
    expect(activeCard(next)).toMatchObject({
      kind: "method_select",
      title: "C09 分析方法选择 · 补跑",
      data: { mode: "extend", extends_card_id: "card_c11", selected: { glm: ["logit"] }, already_run: [{ family: "glm", model_id: "logit" }] },
    });
    expect(next.decisions).toEqual([decision]);
    expect(next.messages.at(-1)?.text).toBe("回到 C09 重选方法（cause=system_revert，已有决策不变）");
  });

  it("closes the card and nothing else", () => {
    const { card, project } = projectWithRunCard();
    const next = closeRunCard(card.id, "T")(project);
    expect(next.cards[0]).toMatchObject({ status: "rejected", resolvedAt: "T" });
    expect(next.messages).toEqual(project.messages);
  });
});

import { describe, expect, it } from "vitest";
import type { Card, Project } from "../projects/model";
import { cardWith, projectWith } from "../test/projects";
import type { ToastKind } from "../widgets/toasts";
import {
  createBillingCard,
  createCleaningPlanCard,
  createDescribeCard,
  createImputationCard,
  newMethodSelectCard,
  newReportCard,
  newResultsCard,
  newRunProgressCard,
} from "./constructors";
import type { CardContext } from "./shared/context";
import type { ProjectUpdate } from "./types";

const CONTEXT: CardContext = {
  dataset_id: "ds_clean",
  raw_dataset_id: "ds_raw",
  survey_design: { weight: "w", psu: "p", strata: "s" },
  ai_mode: "rules",
  database_id: "nhanes",
  supplemented_dataset_id: null,
};
const PAID: CardContext = { ...CONTEXT, ai_mode: "paid" };

/** Runs a create function against a project; returns the project after its updates and the toasts. */
function create(start: Project, run: (update: ProjectUpdate, toast: (kind: ToastKind, text: string) => void) => Card) {
  let project = start;
  let updates = 0;
  const toasts: [ToastKind, string][] = [];
  const card = run(
    (change) => {
      updates += 1;
      project = change(project);
    },
    (kind, text) => toasts.push([kind, text]),
  );
  return { card, project, updates, toasts };
}

const FRESH = { id: expect.stringMatching(/^card_[A-Za-z0-9]{8}$/), chargedCny: null, chargedSource: "none", estCostCny: null, resolvedAt: null };

describe("data-preparation cards", () => {
  it.each<[string, (u: ProjectUpdate, t: (k: ToastKind, s: string) => void) => Card, Partial<Card>, Card["data"], string]>([
    [
      "C13 billing",
      (u, t) => createBillingCard(u, t, CONTEXT),
      { kind: "billing", stage: "imported", title: "C13 付费确认", status: "awaiting_user", blocking: false, allowChat: true },
      { ...CONTEXT, mode: "paywall", summary: "第 3 步起 AI 分析 · 待确认" },
      "请先确认是否进入付费分析",
    ],
    [
      "C06 cleaning plan, rules only",
      (u, t) => createCleaningPlanCard(u, t, CONTEXT),
      { kind: "cleaning_plan", stage: "imported", title: "C06 清洗方案", status: "generating", blocking: true, allowChat: false },
      { ...CONTEXT, summary: "检测中 · 规则方案（免费）" },
      "C06 清洗方案：本机检测器运行中",
    ],
    [
      "C06 cleaning plan, paid",
      (u, t) => createCleaningPlanCard(u, t, PAID),
      { kind: "cleaning_plan", title: "C06 清洗方案", status: "generating" },
      { ...PAID, summary: "检测中 · AI 提案可用" },
      "C06 清洗方案：本机检测器运行中",
    ],
    [
      "C07 imputation",
      (u, t) => createImputationCard(u, t, CONTEXT),
      { kind: "imputation_choice", stage: "cleaned", title: "C07 插补选择", status: "generating", blocking: true, allowChat: false },
      { ...CONTEXT, summary: "读取缺失概览与方法目录…" },
      "C07 插补选择：读取缺失概览",
    ],
    [
      "C08 describe keeps the extra data, its summary set last",
      (u, t) => createDescribeCard(u, t, CONTEXT, { impute_figures: ["a1"], summary: "overwritten", dataset_id: "ds_imputed" }),
      { kind: "describe", stage: "imputed", title: "C08 描述统计全景", status: "generating", blocking: false, allowChat: true },
      { ...CONTEXT, dataset_id: "ds_imputed", impute_figures: ["a1"], summary: "本机 describe 运行中…" },
      "C08 描述统计：本机计算中",
    ],
  ])("%s", (_case, run, fields, data, notice) => {
    const { card, project, updates, toasts } = create(projectWith(), run);
    expect(card).toMatchObject({ ...FRESH, ...fields });
    expect(card.data).toEqual(data);
    expect(updates).toBe(1);
    expect(project.cards).toEqual([card]);
    expect(project.messages.map((m) => [m.role, m.text, m.cardId])).toEqual([["assistant", card.title, card.id]]);
    expect(toasts).toEqual([["info", notice]]);
  });

  it("supersedes the live card of the same kind in the same update", () => {
    const older = cardWith({ id: "card_old00001", kind: "cleaning_plan", status: "awaiting_user" });
    const closed = cardWith({ id: "card_old00002", kind: "cleaning_plan", status: "confirmed" });
    const { card, project, updates } = create(projectWith({ cards: [closed, older] }), (u, t) =>
      createCleaningPlanCard(u, t, CONTEXT),
    );
    expect(updates).toBe(1);
    expect(project.cards.map((c) => [c.id, c.status])).toEqual([
      ["card_old00002", "confirmed"],
      ["card_old00001", "superseded"],
      [card.id, "generating"],
    ]);
  });
});

describe("analysis cards", () => {
  const analysis = { ...FRESH, status: "awaiting_user", blocking: false, allowChat: true };

  it.each<[string, Card, Partial<Card>, Card["data"]]>([
    [
      "C10 proposing",
      newRunProgressCard(CONTEXT, ["r1", "r2"], "card_c09", 42, "propose", null),
      { kind: "run_progress", stage: "methods_confirmed", title: "C10 运行进度" },
      { ...CONTEXT, run_ids: ["r1", "r2"], parent_card_id: "card_c09", seed: 42, mode: "propose", extends_card_id: null, finalized: false, summary: "2 个运行进行中" },
    ],
    [
      "C10 extending",
      newRunProgressCard(CONTEXT, ["r3"], "card_c09b", 7, "extend", "card_c10"),
      { kind: "run_progress", stage: "methods_confirmed", title: "C10 运行进度 · 补跑" },
      { ...CONTEXT, run_ids: ["r3"], parent_card_id: "card_c09b", seed: 7, mode: "extend", extends_card_id: "card_c10", finalized: false, summary: "1 个运行进行中" },
    ],
    [
      "C11",
      newResultsCard(CONTEXT, ["r1", "r2", "r3"], ["r1", "r3"], "card_c10"),
      { kind: "results", stage: "analyzed", title: "C11 结果图表" },
      { ...CONTEXT, run_ids: ["r1", "r2", "r3"], succeeded_ids: ["r1", "r3"], parent_card_id: "card_c10", summary: "2 个成功运行待查看" },
    ],
    [
      "C12",
      newReportCard(CONTEXT, {
        runIds: ["r1"],
        includedFigures: ["f1", "f2"],
        includedTables: ["t1"],
        theme: "clinical",
        interpretations: { r1: { text: "解读", agent_call_id: "result_interpreter-1", model: "gpt-5.6-luna" } },
        parentCardId: "card_c11",
        projectName: "腰围研究",
      }),
      { kind: "report_gen", stage: "analyzed", title: "C12 报告生成" },
      {
        ...CONTEXT,
        run_ids: ["r1"],
        included_figures: ["f1", "f2"],
        included_tables: ["t1"],
        theme: "clinical",
        interpretations: { r1: { text: "解读", agent_call_id: "result_interpreter-1", model: "gpt-5.6-luna" } },
        parent_card_id: "card_c11",
        title: "腰围研究",
        summary: "待生成 · 2 图 1 表",
      },
    ],
  ])("%s", (_case, card, fields, data) => {
    expect(card).toMatchObject({ ...analysis, ...fields });
    expect(card.data).toEqual(data);
  });

  it("copies the context, so a later change of the caller's lists does not reach the card", () => {
    const runIds = ["r1"];
    const card = newResultsCard({ ...CONTEXT, supplemented_dataset_id: undefined as unknown as null }, runIds, runIds, "p");
    runIds.push("r2");
    expect(card.data.run_ids).toEqual(["r1"]);
    expect(card.data.supplemented_dataset_id).toBeNull();
  });
});

describe("newMethodSelectCard", () => {
  it.each<[string, Card, Partial<Card>, Card["data"]]>([
    [
      "an ordinary selection without a seed",
      newMethodSelectCard(CONTEXT, "propose", null),
      { stage: "described", title: "C09 分析方法选择" },
      { ...CONTEXT, mode: "propose", extends_card_id: null, summary: "载入候选方法中" },
    ],
    [
      "an extension with a seed and no selection",
      newMethodSelectCard(CONTEXT, "extend", "card_c11", { roles: { target: "y" }, split: null, already_run: [{ family: "f", model_id: "m" }], selected: null }),
      { stage: "analyzed", title: "C09 分析方法选择 · 补跑" },
      {
        ...CONTEXT,
        mode: "extend",
        extends_card_id: "card_c11",
        roles: { target: "y" },
        split: null,
        already_run: [{ family: "f", model_id: "m" }],
        summary: "补跑其他方法 · 载入候选中",
      },
    ],
    [
      "a fresh selection carrying the earlier choice",
      newMethodSelectCard(CONTEXT, "propose", null, { roles: null, split: { seed: 1 }, already_run: [], selected: { glm: ["a"] } }),
      { stage: "described" },
      { ...CONTEXT, mode: "propose", extends_card_id: null, roles: null, split: { seed: 1 }, already_run: [], selected: { glm: ["a"] }, summary: "载入候选方法中" },
    ],
  ])("%s", (_, card, fields, data) => {
    expect(card).toMatchObject({ ...FRESH, kind: "method_select", status: "generating", blocking: true, allowChat: false, ...fields });
    expect(card.data).toEqual(data);
  });
});

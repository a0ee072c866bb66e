import { describe, expect, it } from "vitest";
import type { PriceSheet } from "../../api/platform";
import { SURVEY_CONTEXT } from "../../test/preparation";
import { cardWith, projectWith } from "../../test/projects";
import { MODEL_ALIAS } from "../shared/compliance";
import { budgetFigures, budgetRows, canPay, sheetVersion, unitPriceNote } from "./budget";
import { confirmPath, nextContext, type Confirmation } from "./confirm";

const sheet = (source = "flat_rate", models?: Record<string, unknown>): PriceSheet => ({
  version: "2026.12-a",
  effective_charge: {
    flat_rate_model: MODEL_ALIAS,
    models: models ?? { [MODEL_ALIAS]: { input_cny_per_1k: 0.01, output_cny_per_1k: 0.03, source, multiplier: 1 } },
  },
});

describe("budget rows", () => {
  it("prices each planned agent in budget order", () => {
    expect(budgetRows(sheet()).map((row) => [row.agent, row.count, row.est])).toEqual([
      ["cleaning_proposer", 1, 0.31],
      ["imputation_advisor", 1, 0.17],
      ["method_selector", 1, 0.37],
      ["result_interpreter", 3, 0.54],
      ["report_writer", 5, 1.13],
      ["chat_turn", 10, 1.02],
    ]);
  });

  it("carries the model, the token coefficients and the price source", () => {
    expect(budgetRows(sheet("model_catalog_fallback"))[0]).toMatchObject({
      model: MODEL_ALIAS,
      tin: 7,
      vis: 2,
      reas: 6,
      source: "model_catalog_fallback",
      note: "×1 批（≤150 列）· C06",
    });
  });

  it.each<[string, PriceSheet | null]>([
    ["no sheet", null],
    ["a sheet without models", { version: "x", effective_charge: {} }],
    ["a model row without prices", sheet("flat_rate", { [MODEL_ALIAS]: { source: "flat_rate" } })],
  ])("has no rows with %s", (_case, given) => {
    expect(budgetRows(given)).toEqual([]);
  });
});

describe("budget figures and the balance gate", () => {
  it.each<[string, number | null, { enough: boolean; gated: boolean; shortfall: number | null }]>([
    ["a balance of exactly the required amount pays", 4.25, { enough: true, gated: false, shortfall: 0 }],
    ["a cent short shows the gate", 4.24, { enough: false, gated: true, shortfall: 0.01 }],
    ["a large balance pays", 100, { enough: true, gated: false, shortfall: 0 }],
    ["no balance record neither pays nor gates", null, { enough: false, gated: false, shortfall: null }],
  ])("%s", (_case, amount, expected) => {
    const figures = budgetFigures(sheet(), amount === null ? null : { amount });
    expect(figures).toMatchObject({ total: 3.54, required: 4.25, ...expected });
  });

  it("totals nothing and gates nothing before the sheet is loaded", () => {
    expect(budgetFigures(null, { amount: 0 })).toMatchObject({ total: 0, required: 0, enough: false, gated: false });
  });

  it.each<[string, string, boolean]>([
    ["flat-rate rows", "flat_rate", false],
    ["catalogue rows", "model_catalog_fallback", true],
  ])("notices a fallback price only for %s", (_case, source, fallback) => {
    expect(budgetFigures(sheet(source), null).fallbackPrice).toBe(fallback);
  });

  it.each<[string, PriceSheet | null, number, boolean, boolean]>([
    ["everything in place", sheet(), 5, true, true],
    ["without the tick", sheet(), 5, false, false],
    ["with a short balance", sheet(), 4.24, true, false],
    ["before the sheet", null, 5, true, false],
    ["with a sheet that prices nothing", { effective_charge: {} }, 5, true, false],
  ])("pays only with %s", (_case, given, amount, ticked, payable) => {
    expect(canPay(given, budgetFigures(given, { amount }), ticked)).toBe(payable);
  });

  it("names the cleaning agent's unit prices and the sheet version", () => {
    expect(unitPriceNote(sheet())).toBe(" · 单价 输入 ¥0.01/1k · 输出 ¥0.03/1k · ×1");
    expect([unitPriceNote(null), sheetVersion(sheet()), sheetVersion(null), sheetVersion({ version: 3 })]).toEqual([
      null,
      "2026.12-a",
      null,
      "3",
    ]);
  });
});

describe("confirming a path", () => {
  const context = SURVEY_CONTEXT;
  const billing = cardWith({ id: "card_bill0001", kind: "billing", stage: "imported", data: { ...context, mode: "paywall" } });
  const start = projectWith({ stage: "imported", cards: [billing] });
  const figures = budgetFigures(sheet(), { amount: 10 });
  const at = "2026-12-12T09:00:00.000Z";
  const paid: Confirmation = { mode: "paid", at, rows: figures.rows, total: figures.total, balance: 10, sheetVersion: "2026.12-a" };
  const free: Confirmation = { mode: "rules", at, rows: [], total: 0, balance: null, sheetVersion: null };

  it("closes the card on the paid path with the legs and the estimate", () => {
    const project = confirmPath(billing.id, paid)(start);
    const card = project.cards[0];
    expect(card).toMatchObject({ status: "confirmed", estCostCny: 3.54, resolvedAt: at });
    expect(card?.data).toMatchObject({ paywall_confirmed: true, ai_mode: "paid", estimate_total_cny: 3.54, summary: "已确认 AI 分析" });
    expect(project.decisions).toHaveLength(1);
    expect(project.decisions[0]).toMatchObject({
      cardType: "billing",
      stage: "imported",
      source: "user",
      chargedCny: null,
      rationale: `用户于 ${at} 确认进入付费分析（预估 ¥3.54）。`,
      choice: {
        mode: "paywall",
        paywall_confirmed: true,
        free_path: false,
        estimate_total_cny: 3.54,
        balance_cny: 10,
        balance_margin: 1.2,
        price_sheet_version: "2026.12-a",
      },
    });
    expect(project.decisions[0]?.choice.legs).toEqual([
      { agent_id: "cleaning_proposer", model: MODEL_ALIAS, count: 1, est_cny: 0.31 },
      { agent_id: "imputation_advisor", model: MODEL_ALIAS, count: 1, est_cny: 0.17 },
      { agent_id: "method_selector", model: MODEL_ALIAS, count: 1, est_cny: 0.37 },
      { agent_id: "result_interpreter", model: MODEL_ALIAS, count: 3, est_cny: 0.54 },
      { agent_id: "report_writer", model: MODEL_ALIAS, count: 5, est_cny: 1.13 },
      { agent_id: "chat_turn", model: MODEL_ALIAS, count: 10, est_cny: 1.02 },
    ]);
    expect(project.messages.at(-1)).toMatchObject({ role: "system", text: "已确认进入 AI 分析，进入 C06 清洗方案。" });
    expect(project.stage).toBe("imported");
  });

  it("closes the card on the free path before the sheet has loaded", () => {
    const project = confirmPath(billing.id, free)(start);
    expect(project.cards[0]).toMatchObject({ status: "confirmed", estCostCny: 0 });
    expect(project.cards[0]?.data).toMatchObject({ paywall_confirmed: false, ai_mode: "rules", estimate_total_cny: 0 });
    expect(project.decisions[0]?.choice).toEqual({
      mode: "paywall",
      paywall_confirmed: false,
      free_path: true,
      estimate_total_cny: 0,
      balance_cny: null,
      balance_margin: 1.2,
      price_sheet_version: null,
      legs: [],
    });
    expect(project.decisions[0]?.rationale).toContain("选择免费路径：清洗用离线规则方案（proposal_source=rules）");
    expect(project.messages.at(-1)?.text).toBe("已选择免费路径，进入 C06 清洗方案（规则模式）。");
  });

  it("keeps the total in the card data but records 0 on the free path once the sheet is known", () => {
    const project = confirmPath(billing.id, { ...free, rows: figures.rows, total: 3.54 })(start);
    expect(project.cards[0]?.data.estimate_total_cny).toBe(3.54);
    expect(project.decisions[0]?.choice).toMatchObject({ estimate_total_cny: 0, legs: [] });
  });

  it("writes one decision however often it is confirmed", () => {
    const once = confirmPath(billing.id, paid)(start);
    expect(confirmPath(billing.id, free)(once)).toBe(once);
  });

  it("hands on the card's context with the chosen mode", () => {
    expect(nextContext(billing, "paid")).toEqual({ ...context, ai_mode: "paid" });
    expect(nextContext(billing, "rules").ai_mode).toBe("rules");
  });
});

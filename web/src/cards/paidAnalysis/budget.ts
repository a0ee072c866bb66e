/**
 * The budget of the AI calls the workflow is expected to make from step 3 on,
 * priced from the platform's sheet, and the balance the paid path needs.
 */

import type { Balance, PriceSheet } from "../../api/platform";
import { AGENT_TOKEN_COEFFICIENTS, BALANCE_MARGIN, estimateCost, priceFor, roundCents, type AgentId } from "../shared/cost";

export interface BudgetEntry {
  readonly agent: AgentId;
  /** Planned calls; planning constants, not counted from the cards that make them. */
  readonly count: number;
  readonly note: string;
}

const ANALYSIS_BUDGET: readonly BudgetEntry[] = [
  { agent: "cleaning_proposer", count: 1, note: "×1 批（≤150 列）· C06" },
  { agent: "imputation_advisor", count: 1, note: "C07 让 AI 推荐" },
  { agent: "method_selector", count: 1, note: "专用端点 · C09" },
  { agent: "result_interpreter", count: 3, note: "C08 desc + C11 ×2" },
  { agent: "report_writer", count: 5, note: "×5 章 · C12" },
  { agent: "chat_turn", count: 10, note: "预留 10 条对话" },
];

/** The price source of a sheet row charged at the platform's flat rate. */
const FLAT_RATE_SOURCE = "flat_rate";

export interface BudgetRow {
  readonly agent: AgentId;
  readonly model: string;
  readonly count: number;
  readonly note: string;
  readonly tin: number;
  readonly vis: number;
  readonly reas: number;
  /** Yuan for all `count` calls, rounded to cents. */
  readonly est: number;
  readonly source: string;
}

/** One row per budget entry the sheet can price; entries without a price are left out. */
export function budgetRows(sheet: PriceSheet | null): BudgetRow[] {
  if (sheet === null) return [];
  return ANALYSIS_BUDGET.flatMap((entry) => {
    const estimate = estimateCost(sheet, entry.agent, entry.count);
    if (estimate === null) return [];
    const { tin, vis, reas } = AGENT_TOKEN_COEFFICIENTS[entry.agent];
    const { model, source } = estimate.price;
    return [{ ...entry, model, tin, vis, reas, est: estimate.cny, source }];
  });
}

export interface BudgetFigures {
  readonly rows: readonly BudgetRow[];
  /** Sum of the rows, rounded to cents; 0 without rows. */
  readonly total: number;
  /** Total × the margin, rounded to cents. */
  readonly required: number;
  /** Required minus the balance, never below 0; null while the balance is unknown. */
  readonly shortfall: number | null;
  /** The sheet and the balance are known and the balance covers the required amount. */
  readonly enough: boolean;
  /** The balance is known and falls short: the gate is shown. */
  readonly gated: boolean;
  /** Some row is priced from the model catalogue rather than the flat rate. */
  readonly fallbackPrice: boolean;
}

export function budgetFigures(sheet: PriceSheet | null, balance: Balance | null): BudgetFigures {
  const rows = budgetRows(sheet);
  const total = roundCents(rows.reduce((sum, row) => sum + row.est, 0));
  const required = roundCents(total * BALANCE_MARGIN);
  const amount = balance === null || !Number.isFinite(balance.amount) ? null : balance.amount;
  const known = sheet !== null && amount !== null;
  return {
    rows,
    total,
    required,
    shortfall: amount === null ? null : Math.max(0, roundCents(required - amount)),
    enough: known && amount >= required,
    gated: known && amount < required,
    fallbackPrice: rows.some((row) => row.source !== FLAT_RATE_SOURCE),
  };
}

/** The pay button may be pressed: sheet and rows at hand, the tick set, the balance enough. */
export function canPay(sheet: PriceSheet | null, figures: BudgetFigures, ticked: boolean): boolean {
  return sheet !== null && figures.rows.length > 0 && ticked && figures.enough;
}

/** The unit prices behind the cleaning agent's row, as the note names them; null when unpriced. */
export function unitPriceNote(sheet: PriceSheet | null): string | null {
  const price = sheet === null ? null : priceFor(sheet, "cleaning_proposer");
  if (price === null) return null;
  return ` · 单价 输入 ¥${price.input}/1k · 输出 ¥${price.output}/1k · ×${price.multiplier ?? "—"}`;
}

/** The sheet's version as text, or null when there is none. */
export function sheetVersion(sheet: PriceSheet | null): string | null {
  const version = sheet?.version;
  if (typeof version === "string") return version;
  return typeof version === "number" ? String(version) : null;
}

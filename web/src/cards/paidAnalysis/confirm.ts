/** The paid-analysis choice: what confirming either path writes, in one project update. */

import { addDecision, addMessage, patchCard, type Card, type NewDecision, type Project } from "../../projects/model";
import { liveCard } from "../shared/cardOps";
import { contextOf, type AiMode, type CardContext } from "../shared/context";
import { BALANCE_MARGIN } from "../shared/cost";
import type { BudgetRow } from "./budget";

export interface Confirmation {
  readonly mode: AiMode;
  /** ISO time of the confirmation. */
  readonly at: string;
  readonly rows: readonly BudgetRow[];
  /** The budget total; 0 while the sheet is not loaded. */
  readonly total: number;
  /** The balance amount, or null when there is no balance record. */
  readonly balance: number | null;
  readonly sheetVersion: string | null;
}

const PAID_MESSAGE = "已确认进入 AI 分析，进入 C06 清洗方案。";
const FREE_MESSAGE = "已选择免费路径，进入 C06 清洗方案（规则模式）。";

export const CONFIRM_TOASTS: Readonly<Record<AiMode, string>> = { paid: "已确认付费分析", rules: "已选择免费路径" };

/** The context the cleaning plan card starts from: this card's, with the chosen mode. */
export function nextContext(card: Pick<Card, "data">, mode: AiMode): CardContext {
  return { ...contextOf(card), ai_mode: mode };
}

function confirmationDecision(confirmation: Confirmation): NewDecision {
  const paid = confirmation.mode === "paid";
  const rationale = paid
    ? `用户于 ${confirmation.at} 确认进入付费分析（预估 ¥${confirmation.total.toFixed(2)}）。`
    : `用户于 ${confirmation.at} 选择免费路径：清洗用离线规则方案（proposal_source=rules）、插补手选、不写 AI 叙述；本地计算与描述统计免费。`;
  return {
    cardType: "billing",
    stage: "imported",
    source: "user",
    chargedCny: null,
    rationale,
    choice: {
      mode: "paywall",
      paywall_confirmed: paid,
      free_path: !paid,
      estimate_total_cny: paid ? confirmation.total : 0,
      balance_cny: confirmation.balance,
      balance_margin: BALANCE_MARGIN,
      price_sheet_version: confirmation.sheetVersion,
      legs: paid
        ? confirmation.rows.map((row) => ({ agent_id: row.agent, model: row.model, count: row.count, est_cny: row.est }))
        : [],
    },
  };
}

/**
 * Closes the card with the chosen path, its decision and the chat line. A
 * card that is no longer open is left alone, so a repeated confirmation
 * cannot write a second decision.
 */
export function confirmPath(cardId: string, confirmation: Confirmation) {
  return (project: Project): Project => {
    if (liveCard(project, cardId) === null) return project;
    const paid = confirmation.mode === "paid";
    const closed = patchCard(cardId, {
      status: "confirmed",
      estCostCny: paid ? confirmation.total : 0,
      resolvedAt: confirmation.at,
      data: {
        paywall_confirmed: paid,
        ai_mode: confirmation.mode,
        estimate_total_cny: confirmation.total,
        summary: paid ? "已确认 AI 分析" : "走免费路径 · 规则清洗 / 手选插补",
      },
    })(project);
    return addMessage(addDecision(closed, confirmationDecision(confirmation)), "system", paid ? PAID_MESSAGE : FREE_MESSAGE);
  };
}

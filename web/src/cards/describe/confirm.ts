/** Closing the description: confirmed into method selection, or put aside with "稍后". */

import { addMessage, isoNow, patchCard, type Card, type Project } from "../../projects/model";
import { confirmAtStage, insertAnnounced, liveCard, newCard } from "../shared/cardOps";
import { copyContext, type CardContext } from "../shared/context";
import { currentInterpretation } from "./interpretation";
import { readDescribeResult, type DescribeView } from "./result";

export interface Confirmation {
  readonly context: CardContext;
  readonly result: Readonly<Record<string, unknown>>;
  readonly groupBy: string | null;
  readonly selectedFigures: readonly string[];
  readonly selectedTables: readonly string[];
}

/** How the variance of weighted estimates was computed, in words. */
export function varianceText(method: string): string {
  if (method === "none") return "加权点估计，未做方差线性化";
  if (method === "taylor") return "Taylor 线性化";
  return method;
}

export function describeRationale(view: DescribeView, groupBy: string | null): string {
  const grouping = groupBy === null ? "不分组" : `按 ${groupBy} 分组`;
  const weighting = view.table1.weighted ? `采用抽样权重（${varianceText(view.table1.variance_method)}）` : "未加权";
  return `描述统计${grouping}，${weighting}。`;
}

/** The method selection card that a confirmed description opens. */
export function methodSelectRecord(card: Card, confirmation: Confirmation): Card {
  const view = readDescribeResult(confirmation.result);
  return newCard({
    kind: "method_select",
    stage: "described",
    title: "C09 方法选择",
    data: {
      ...copyContext(confirmation.context),
      digest: view.digest,
      group_by: confirmation.groupBy,
      weighted: view.table1.weighted,
      selected_figures: [...confirmation.selectedFigures],
      selected_tables: [...confirmation.selectedTables],
      describe_card_id: card.id,
      summary: "候选方法矩阵待生成",
    },
  });
}

/**
 * Confirms the card in one update: its selections and summary, the decision,
 * the stage `described`, a chat note, and the method selection card inserted
 * and announced. Only an open card is confirmed, so a second click changes nothing.
 */
export function confirmDescribe(cardId: string, confirmation: Confirmation, next: Card) {
  return (project: Project): Project => {
    const card = liveCard(project, cardId);
    if (card === null) return project;
    const view = readDescribeResult(confirmation.result);
    const { groupBy, selectedFigures, selectedTables } = confirmation;
    const confirmed = confirmAtStage(project, cardId, {
      stage: "described",
      data: {
        selected_figures: [...selectedFigures],
        selected_tables: [...selectedTables],
        summary: `按 ${groupBy ?? "不分组"} · ${view.table1.weighted ? "加权" : "未加权"} · 进报告 ${selectedFigures.length} 图 ${selectedTables.length} 表`,
      },
      decision: {
        cardType: "describe",
        source: "user",
        choice: {
          dataset_id: confirmation.context.dataset_id,
          group_by: groupBy,
          weighted: view.table1.weighted,
          variance_method: view.table1.variance_method,
          selected_figures: [...selectedFigures],
          selected_tables: [...selectedTables],
          warnings: [...view.warnings],
          // Only a reading of this very result counts.
          ai_interpreted: currentInterpretation(card.data) !== null,
          digest_keys: Object.keys(view.digest),
        },
        rationale: describeRationale(view, groupBy),
        chargedCny: card.chargedCny,
      },
      message: "描述统计已确认，阶段 imputed → described；进入 C09 方法选择。",
    });
    return insertAnnounced(confirmed, next);
  };
}

/** Puts the card aside with its results; the stage stays and the stage host offers to reopen it. */
export function deferDescribe(cardId: string) {
  return (project: Project): Project => {
    if (liveCard(project, cardId) === null) return project;
    const patched = patchCard(cardId, {
      status: "superseded",
      resolvedAt: isoNow(),
      data: { deferred: true, summary: "已「稍后」关闭 · 可从主舞台入口重开" },
    })(project);
    return addMessage(
      patched,
      "system",
      "C08 已「稍后」关闭：描述统计结果保留在卡内，阶段不回退；主舞台入口「重开 C08」可继续。",
    );
  };
}

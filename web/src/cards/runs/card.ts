/**
 * The run progress card's data and the project changes it makes: settling a
 * finished batch, going back to method selection, closing after all failed.
 */
import { addDecision, addMessage, advanceStage, isoNow, patchCard, type CardData, type Project, type Card } from "../../projects/model";
import { asFiniteNumber, asTextList, textOrNull } from "../../values";
import { newMethodSelectCard, newResultsCard, type RunMode } from "../constructors";
import { methodSeedFromProject } from "../methods/rules";
import { announceCard, insertAnnounced, liveCard } from "../shared/cardOps";
import { contextOf } from "../shared/context";
import { resultsHandOver, runDecisions, type RunRecord } from "./progress";

export interface RunCard {
  readonly runIds: readonly string[];
  readonly parentCardId: string | null;
  readonly seed: number | null;
  readonly mode: RunMode;
  readonly extendsCardId: string | null;
  readonly finalized: boolean;
  readonly allFailed: boolean;
  readonly collapsed: boolean;
}

export function readRunCard(data: CardData): RunCard {
  return {
    runIds: asTextList(data.run_ids),
    parentCardId: textOrNull(data.parent_card_id),
    seed: asFiniteNumber(data.seed),
    mode: data.mode === "extend" ? "extend" : "propose",
    extendsCardId: textOrNull(data.extends_card_id),
    finalized: data.finalized === true,
    allFailed: data.all_failed === true,
    collapsed: data.collapsed === true,
  };
}

export interface SettleOutcome {
  readonly change: (project: Project) => Project;
  readonly succeeded: number;
  readonly total: number;
}

/**
 * What a batch in which every run ended writes, in one change. The change
 * looks at the card as stored: a card settled meanwhile (by another view of
 * it, whose poll answered first) or closed is left as it is, so a batch is
 * settled once whichever view comes back with it.
 */
export function settleBatch(card: Card, batch: readonly RunRecord[], all: readonly RunRecord[], at = isoNow()): SettleOutcome {
  const outcome = batchOutcome(card, batch, all, at);
  return {
    ...outcome,
    change: (project) => {
      const stored = liveCard(project, card.id);
      return stored === null || readRunCard(stored.data).finalized ? project : outcome.change(project);
    },
  };
}

function batchOutcome(card: Card, batch: readonly RunRecord[], all: readonly RunRecord[], at: string): SettleOutcome {
  const state = readRunCard(card.data);
  const decisions = runDecisions(batch, state.seed, state.parentCardId);
  const total = batch.length;
  const succeeded = batch.filter((run) => run.status === "succeeded").length;
  const withDecisions = (project: Project) => decisions.reduce(addDecision, project);
  if (succeeded === 0) {
    return {
      succeeded,
      total,
      change: (project) =>
        addMessage(
          patchCard(card.id, {
            status: "needs_review",
            data: { finalized: true, all_failed: true, collapsed: false, summary: `全部 ${total} 个运行失败` },
          })(withDecisions(project)),
          "system",
          `本批 ${total} 个运行全部失败，回退到 methods_confirmed，请回 C09 重选方法。`,
        ),
    };
  }
  const handOver = resultsHandOver(batch, all, state.mode === "extend");
  const results = newResultsCard(contextOf(card), handOver.runIds, handOver.succeededIds, card.id);
  return {
    succeeded,
    total,
    change: (project) => {
      let next = patchCard(card.id, {
        status: "confirmed",
        stage: "analyzed",
        resolvedAt: at,
        data: { finalized: true, collapsed: false, summary: `${succeeded}/${total} 个运行成功` },
      })(withDecisions(project));
      next = announceCard(next, card);
      next = advanceStage(next, "analyzed");
      next = insertAnnounced(next, results);
      return addMessage(next, "system", `本机运行完成：${succeeded}/${total} 成功，进入 C11 结果图表`);
    },
  };
}

/** A fresh method selection with the earlier choices; this card is set aside. */
export function backToMethods(card: Card, at = isoNow()): (project: Project) => Project {
  return (project) => {
    const state = readRunCard(card.data);
    const methods = newMethodSelectCard(contextOf(card), state.mode, state.extendsCardId, methodSeedFromProject(project, true));
    let next = announceCard(closeRunCard(card.id, at)(project), card);
    next = insertAnnounced(next, methods);
    return addMessage(next, "system", "回到 C09 重选方法（cause=system_revert，已有决策不变）");
  };
}

export function closeRunCard(cardId: string, at = isoNow()): (project: Project) => Project {
  return patchCard(cardId, { status: "rejected", resolvedAt: at });
}

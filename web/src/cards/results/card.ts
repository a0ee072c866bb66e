/**
 * The results card's data and the changes it makes: the first choice of
 * figures and tables, going on to the report, and asking for further methods.
 */
import { addDecision, addMessage, isoNow, patchCard, type Card, type CardData, type Project } from "../../projects/model";
import { asTextList, textOrNull } from "../../values";
import { newMethodSelectCard, newReportCard, type RunInterpretation } from "../constructors";
import { methodSeedFromProject } from "../methods/rules";
import { announceCard, insertAnnounced } from "../shared/cardOps";
import { contextOf } from "../shared/context";
import { readInterpretations } from "./interpretation";
import {
  defaultInclusion,
  describeSelections,
  mergeUnique,
  readTheme,
  resultsRationale,
  type JournalTheme,
  type RunResult,
} from "./rules";

export interface ResultsCardData {
  readonly runIds: readonly string[];
  readonly succeededIds: readonly string[];
  readonly parentCardId: string | null;
  readonly figures: readonly string[] | null;
  readonly tables: readonly string[] | null;
  readonly theme: JournalTheme;
  readonly collapsed: boolean;
}

export function readResultsCard(data: CardData): ResultsCardData {
  return {
    runIds: asTextList(data.run_ids),
    succeededIds: asTextList(data.succeeded_ids),
    parentCardId: textOrNull(data.parent_card_id),
    figures: Array.isArray(data.included_figures) ? asTextList(data.included_figures) : null,
    tables: Array.isArray(data.included_tables) ? asTextList(data.included_tables) : null,
    theme: readTheme(data.theme),
    collapsed: data.collapsed === true,
  };
}

/** The choices written after the first load, keeping any stored list; null when both are stored. */
export function firstChoices(data: CardData, results: readonly RunResult[]): Record<string, unknown> | null {
  const state = readResultsCard(data);
  if (state.figures !== null && state.tables !== null) return null;
  const defaults = defaultInclusion(results);
  return {
    included_figures: state.figures ?? defaults.figures,
    included_tables: state.tables ?? defaults.tables,
    summary: `${results.length} 个成功运行 · 待选图表`,
  };
}

/** Closes the card with its decision and opens the report with C08's and these choices merged. */
export function goToReport(card: Card, results: readonly RunResult[], at = isoNow()): (project: Project) => Project {
  return (project) => {
    const state = readResultsCard(card.data);
    const figures = state.figures ?? [];
    const tables = state.tables ?? [];
    const interpretations = readInterpretations(card.data.interpretations);
    const described = describeSelections(project);
    const forReport: Record<string, RunInterpretation> = Object.fromEntries(
      interpretations.map((entry) => [entry.run_id, { text: entry.text, agent_call_id: entry.agent_call_id, model: entry.model }]),
    );
    const report = newReportCard(contextOf(card), {
      runIds: results.map((result) => result.run_id),
      includedFigures: mergeUnique(described.figures, figures),
      includedTables: mergeUnique(described.tables, tables),
      theme: state.theme,
      interpretations: forReport,
      parentCardId: card.id,
      projectName: project.name,
    });
    let next = patchCard(card.id, {
      status: "confirmed",
      resolvedAt: at,
      data: { summary: `纳入 ${figures.length} 图 ${tables.length} 表 · AI 解读 ${interpretations.length} 次` },
    })(project);
    next = announceCard(next, card);
    next = addDecision(next, {
      cardType: "results",
      stage: "analyzed",
      source: "user",
      chargedCny: card.chargedCny,
      rationale: resultsRationale({ results, figures, tables, theme: state.theme, interpretations }),
      choice: {
        run_ids: results.map((result) => result.run_id),
        included_figures: [...figures],
        included_tables: [...tables],
        theme: state.theme,
        interpretations: interpretations.map(({ run_id, agent_call_id, model, charged_cny }) => ({ run_id, agent_call_id, model, charged_cny })),
        parent_card_id: state.parentCardId,
      },
    });
    next = insertAnnounced(next, report);
    return addMessage(
      next,
      "system",
      `已选定 ${figures.length} 图 ${tables.length} 表（连同 C08 的 ${described.figures.length} 图 ${described.tables.length} 表），进入 C12 报告生成`,
    );
  };
}

/** A method selection in extension mode; this card stays open behind it. */
export function askFurtherMethods(card: Card): (project: Project) => Project {
  return (project) => {
    const methods = newMethodSelectCard(contextOf(card), "extend", card.id, methodSeedFromProject(project, false));
    let next = announceCard(project, card);
    next = insertAnnounced(next, methods);
    return addMessage(next, "system", "补跑其他方法：新开 C09（mode=extend），已有结果保留");
  };
}

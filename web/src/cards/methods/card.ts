/**
 * The method selection card's data as stored, and the project changes its
 * actions make: loading candidates, starting runs, cancelling an extension.
 */
import { RequestError } from "../../api/errors";
import {
  addDecision,
  addMessage,
  advanceStage,
  isoNow,
  patchCard,
  type Card,
  type CardData,
  type Project,
} from "../../projects/model";
import { asFiniteNumber, asObject, asText, asTextList, nonEmptyText, textOrNull } from "../../values";
import { newRunProgressCard, type RunMode } from "../constructors";
import { announceCard, insertAnnounced } from "../shared/cardOps";
import { contextOf } from "../shared/context";
import { readErrorRecord, type ErrorRecord } from "../shared/contextBudget";
import { readStoredProposal, type MethodProposal } from "./proposal";
import {
  applyTargetOverride,
  chosenModels,
  feasibleFamilyCount,
  keepOrDefaultSelection,
  mergeRoles,
  methodRationale,
  normalizeRoles,
  normalizeSplit,
  readAlreadyRun,
  readCandidates,
  readColumns,
  readSelection,
  splitAsSent,
  type ChosenModel,
  type ColumnRoles,
  type EngineColumn,
  type EngineDataset,
  type FamilyCandidate,
  type MethodCandidates,
  type MethodSelection,
  type RunSplit,
} from "./rules";

export interface MethodCard {
  readonly mode: RunMode;
  readonly extendsCardId: string | null;
  readonly datasetId: string;
  readonly datasetLabel: string | null;
  readonly candidates: MethodCandidates | null;
  readonly columns: readonly EngineColumn[];
  readonly nRows: number | null;
  readonly selected: MethodSelection;
  readonly roles: ColumnRoles;
  readonly hasRoles: boolean;
  readonly split: RunSplit;
  readonly loadError: ErrorRecord | null;
  readonly runIds: readonly string[];
  readonly proposal: MethodProposal | null;
  readonly proposalError: ErrorRecord | null;
  readonly proposalKey: string | null;
  readonly proposalRequestId: string | null;
  readonly usageLedgerId: string | null;
  readonly proposalNote: string | null;
}

/** The card as stored; `columns`, when given, is `data.columns` already read (kept by the view between changes). */
export function readMethodCard(data: CardData, columns: readonly EngineColumn[] = readColumns(data.columns)): MethodCard {
  return {
    mode: data.mode === "extend" ? "extend" : "propose",
    extendsCardId: textOrNull(data.extends_card_id),
    datasetId: asText(data.dataset_id),
    datasetLabel: textOrNull(data.dataset_label),
    candidates: readCandidates(data.candidates),
    columns,
    nRows: asFiniteNumber(data.n_rows),
    selected: readSelection(data.selected),
    roles: normalizeRoles(data.roles),
    hasRoles: asObject(data.roles) !== null,
    split: normalizeSplit(data.split),
    loadError: readErrorRecord(data.load_error),
    runIds: asTextList(data.run_ids),
    proposal: readStoredProposal(data.proposal),
    proposalError: readErrorRecord(data.proposal_error),
    proposalKey: textOrNull(data.proposal_key),
    proposalRequestId: textOrNull(data.proposal_request_id),
    usageLedgerId: textOrNull(data.usage_ledger_id),
    proposalNote: nonEmptyText(data.proposal_context_note),
  };
}

/** The families as shown (a user-given target may open some) and the models chosen among them. */
export function shownChoice(state: MethodCard): { families: FamilyCandidate[]; chosen: ChosenModel[] } {
  const families = applyTargetOverride(state.candidates?.families ?? [], state.roles.target, state.nRows);
  return { families, chosen: chosenModels(families, state.selected) };
}

export function datasetMissing(): RequestError {
  return new RequestError(404, "dataset_missing", "本机项目里还没有数据集，请先完成 C05 导入");
}

/** The card data after candidates were loaded for a dataset. */
export function loadedData(
  data: CardData,
  dataset: EngineDataset,
  answer: unknown,
): Record<string, unknown> {
  const candidates = readCandidates(answer) ?? readCandidates({})!;
  const state = readMethodCard(data);
  const selected = keepOrDefaultSelection(state.selected, candidates.families, readAlreadyRun(data.already_run));
  const roles = mergeRoles(candidates.column_roles, state.hasRoles ? state.roles : null, dataset.columns);
  return {
    dataset_id: dataset.dataset_id,
    dataset_label: dataset.label,
    candidates,
    columns: dataset.columns,
    n_rows: dataset.n_rows,
    selected,
    roles,
    split: state.split,
    load_error: null,
    summary: `${feasibleFamilyCount(candidates.families)} 个可行家族 · 待选择`,
  };
}

export interface StartedBatch {
  readonly card: Card;
  readonly chosen: readonly ChosenModel[];
  readonly runIds: readonly string[];
  readonly at?: string;
}

/** Everything starting runs writes, in one change: the decision, the stage and the progress card. */
export function recordStartedRuns({ card, chosen, runIds, at = isoNow() }: StartedBatch): (project: Project) => Project {
  return (project) => {
    const state = readMethodCard(card.data);
    const charged = card.chargedCny;
    const label = state.datasetLabel ?? "imputed";
    const source = state.proposal === null ? "user" : "ai";
    const progress = newRunProgressCard(
      { ...contextOf(card), dataset_id: state.datasetId },
      runIds,
      card.id,
      state.split.seed,
      state.mode,
      state.extendsCardId,
    );
    const summary = `已确认 ${chosen.length} 个方法 · ${runIds.length} 个运行已启动`;
    let next = patchCard(card.id, {
      status: "confirmed",
      stage: "methods_confirmed",
      resolvedAt: at,
      ...(charged === null || charged <= 0 ? { estCostCny: null } : {}),
      data: { run_ids: [...runIds], summary },
    })(project);
    next = announceCard(next, card);
    next = addDecision(next, {
      cardType: "method_select",
      stage: "methods_confirmed",
      source,
      chargedCny: charged,
      rationale: methodRationale({ chosen, roles: state.roles, split: state.split, datasetLabel: label }),
      choice: {
        task_types: state.candidates?.task_types ?? [],
        selected: chosen,
        column_roles: state.roles,
        split: splitAsSent(state.split),
        dataset_id: state.datasetId,
        dataset_label: label,
        run_ids: [...runIds],
        mode: state.mode,
        extends_card_id: state.extendsCardId,
        proposal_request_id: state.proposalRequestId,
        usage_ledger_id: state.usageLedgerId,
        charged_cny: charged,
        charged_cny_source: card.chargedSource,
        proposal_source: source,
      },
    });
    next = advanceStage(next, "methods_confirmed");
    next = insertAnnounced(next, progress);
    return addMessage(next, "system", `已启动 ${runIds.length} 个本机运行，进入 C10`);
  };
}

export function cancelExtension(cardId: string, at = isoNow()): (project: Project) => Project {
  return (project) =>
    addMessage(
      patchCard(cardId, { status: "rejected", resolvedAt: at, data: { summary: "已取消补跑" } })(project),
      "system",
      "已取消补跑，回到 C11 结果图表",
    );
}

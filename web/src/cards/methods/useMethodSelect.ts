import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import { patchCard } from "../../projects/model";
import { asTextList } from "../../values";
import { withLatestCard } from "../shared/cardOps";
import { EngineApi } from "../shared/engineApi";
import { toErrorRecord } from "../shared/contextBudget";
import { useWorkHere } from "../shared/runningHere";
import type { CardProps } from "../types";
import { datasetMissing, loadedData, readMethodCard, recordStartedRuns, shownChoice, type MethodCard } from "./card";
import { methodValidation, pickAnalysisDataset, readColumns, readDatasets, runsBody } from "./rules";
import { PROPOSING } from "./useMethodProposal";

export type MethodBusy = "load" | "propose" | "confirm" | null;

/** Loading candidates, editing choices and starting runs for one method selection card. */
export function useMethodSelect({ project, card, update, toast }: CardProps) {
  // The column list is read again only when it changes, so that the option lists made from it last.
  const columns = useMemo(() => readColumns(card.data.columns), [card.data.columns]);
  const state: MethodCard = useMemo(() => readMethodCard(card.data, columns), [card.data, columns]);
  const [working, setWorking] = useState<"load" | "confirm" | null>(null);
  const proposing = useWorkHere(PROPOSING, card.id) !== undefined;
  const busy: MethodBusy = working ?? (proposing ? "propose" : null);
  const [declared, setDeclared] = useState(false);
  const loading = useRef(false);
  const confirmed = card.status === "confirmed";
  const projectId = project.id;
  const cardId = card.id;
  const datasetId = state.datasetId;

  const edit = useCallback((fields: Record<string, unknown>) => update(patchCard(cardId, { data: fields })), [cardId, update]);

  const load = useCallback(async () => {
    if (loading.current) return;
    loading.current = true;
    setWorking("load");
    update(patchCard(cardId, { status: "generating", data: { load_error: null } }));
    try {
      const dataset = pickAnalysisDataset(readDatasets(await EngineApi.project(projectId)), datasetId);
      if (dataset === null) throw datasetMissing();
      const answer = await EngineApi.methodCandidates(projectId, dataset.dataset_id);
      update(
        withLatestCard(cardId, (current, latest) =>
          patchCard(cardId, { status: "awaiting_user", data: loadedData(current.data, dataset, answer) })(latest),
        ),
      );
    } catch (error) {
      update(patchCard(cardId, { status: "awaiting_user", data: { load_error: toErrorRecord(error), summary: "候选载入失败" } }));
    } finally {
      loading.current = false;
      setWorking(null);
    }
  }, [cardId, datasetId, projectId, update]);

  const needsLoad = !confirmed && state.candidates === null && state.loadError === null;
  useEffect(() => {
    if (needsLoad) void load();
  }, [needsLoad, load]);

  const { families, chosen } = shownChoice(state);
  const problem = methodValidation({ candidates: state.candidates, chosen, target: state.roles.target });

  const confirm = async () => {
    if (problem !== null) {
      toast("err", problem);
      return;
    }
    setWorking("confirm");
    edit({ load_error: null });
    try {
      const started = await EngineApi.startRuns(projectId, runsBody(state.datasetId, chosen, state.roles, state.split));
      const ids = asTextList(started.run_ids);
      update(withLatestCard(cardId, (current, latest) => recordStartedRuns({ card: current, chosen, runIds: ids })(latest)));
      toast("ok", `已启动 ${ids.length} 个本机运行`);
    } catch (error) {
      edit({ load_error: toErrorRecord(error) });
      toast("err", `启动运行失败：${errorText(error)}`);
    } finally {
      setWorking(null);
      setDeclared(false);
    }
  };

  return { state, families, chosen, problem, busy, declared, setDeclared, confirmed, edit, load, confirm };
}

export type MethodSelect = ReturnType<typeof useMethodSelect>;

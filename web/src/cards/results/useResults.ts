import { useCallback, useEffect, useState } from "react";
import { patchCard } from "../../projects/model";
import { withLatestCard } from "../shared/cardOps";
import { toErrorRecord, type ErrorRecord } from "../shared/contextBudget";
import { EngineApi } from "../shared/engineApi";
import type { CardProps } from "../types";
import { firstChoices, readResultsCard } from "./card";
import { idsToShow, readRunResult, shownRunIds, type RunResult } from "./rules";

/** Reads the shown runs' results from the engine; the first load writes the default choices. */
export function useResults({ project, card, update }: CardProps) {
  const state = readResultsCard(card.data);
  const [results, setResults] = useState<RunResult[] | null>(null);
  const [error, setError] = useState<ErrorRecord | null>(null);
  const [tab, setTab] = useState<string | null>(null);
  const projectId = project.id;
  const cardId = card.id;
  const idsKey = JSON.stringify(idsToShow(state.succeededIds, state.runIds));

  const load = useCallback(async () => {
    setResults(null);
    setError(null);
    try {
      const shown = shownRunIds(await EngineApi.runs(projectId), JSON.parse(idsKey) as string[] | null);
      const read = await Promise.all(shown.map(async (id) => ({ ...readRunResult(await EngineApi.run(projectId, id)), run_id: id })));
      setResults(read);
      setTab((current) => (current !== null && shown.includes(current) ? current : (shown[0] ?? null)));
      update(
        withLatestCard(cardId, (current, latest) => {
          const choices = firstChoices(current.data, read);
          return choices === null ? latest : patchCard(cardId, { data: choices })(latest);
        }),
      );
    } catch (failure) {
      setError(toErrorRecord(failure));
    }
  }, [cardId, idsKey, projectId, update]);

  useEffect(() => {
    void load();
  }, [load]);

  const edit = useCallback((fields: Record<string, unknown>) => update(patchCard(cardId, { data: fields })), [cardId, update]);
  return { state, results, error, tab, setTab, load, edit };
}

import { useCallback, useMemo, useState } from "react";
import { chatCompletion } from "../../api/ai";
import { errorText } from "../../api/errors";
import { patchCard } from "../../projects/model";
import { textOrNull } from "../../values";
import { readArtifacts } from "../shared/artifacts";
import { applyChange } from "../shared/cardOps";
import { complianceTier } from "../shared/compliance";
import { contextOf } from "../shared/context";
import { EngineApi, NO_DATASET, engineFailure, plainFailure, type EngineFailure } from "../shared/engineApi";
import { useAnnounceCard, useCostEstimate, useOnOpen, useSyncCardEstimate } from "../shared/hooks";
import { useEngineJob } from "../shared/useEngineJob";
import { useWorkHere, workHere } from "../shared/runningHere";
import type { CardProps } from "../types";
import type { ColumnProfile } from "../shared/columns";
import { loadDatasetProfile } from "../shared/loadProfile";
import { confirmDescribe, deferDescribe, methodSelectRecord } from "./confirm";
import {
  INTERPRETER_AGENT,
  INTERPRETER_SYSTEM_PROMPT,
  interpreterUserMessage,
  readInterpretation,
  storeInterpretation,
  storedInterpretation,
} from "./interpretation";
import { isDescribeResult, readDescribeResult } from "./result";
import { defaultGrouping, describeBody, readDescribeAnswer, runFailed, runParams, storeRun, storedSelections, toggled } from "./run";

// Kept in the page, so that the card shown again while its paid reading runs waits for it.
const INTERPRETING = workHere("describe interpretation");

/** The descriptive-statistics card's work: runs, selections, the AI reading, and closing the card. */
export function useDescribe({ project, card, update, toast, refreshBalance }: CardProps) {
  const context = useMemo(() => contextOf(card), [card]);
  const result = isDescribeResult(card.data.result) ? card.data.result : null;
  const view = useMemo(() => (result === null ? null : readDescribeResult(result)), [result]);
  const groupBy = textOrNull(card.data.group_by);
  const selections = storedSelections(card.data);
  const interpretation = storedInterpretation(card.data);
  const imputeFigures = useMemo(() => readArtifacts(card.data.impute_figures), [card.data.impute_figures]);
  const paid = context.ai_mode === "paid";
  const cost = useCostEstimate(INTERPRETER_AGENT);
  useAnnounceCard(card.id, card.title, update);
  useSyncCardEstimate(card.id, card.estCostCny, cost.est, paid, update);

  const [columns, setColumns] = useState<readonly ColumnProfile[]>([]);
  const [running, setRunning] = useState(false);
  const job = useEngineJob(card, update);
  const [failure, setFailure] = useState<EngineFailure | null>(null);
  const aiBusy = useWorkHere(INTERPRETING, card.id) !== undefined;

  // A run the card already holds (started before the page was reloaded) is followed, not started again.
  const run = useCallback(
    async (grouping: string | null) => {
      if (context.dataset_id === "") {
        setFailure(NO_DATASET);
        return;
      }
      setRunning(true);
      setFailure(null);
      job.show(null);
      const body = describeBody(context, grouping);
      try {
        const done = await job.run({
          start: () => EngineApi.describe(project.id, body),
          params: { group_by: grouping, weighted: body.weighted },
          read: readDescribeAnswer,
        });
        const asked = runParams(done.params);
        job.finish(done.jobId, storeRun(card.id, done.value, done.jobId, asked.groupBy, asked.weighted));
      } catch (error) {
        setFailure(engineFailure(error));
        update(runFailed(card.id));
      } finally {
        setRunning(false);
      }
    },
    [context, project.id, card.id, update, job],
  );

  // Once per view: the columns, then a first run when the card has no result yet.
  useOnOpen(async () => {
    // Without columns the grouping is none and the picker offers only "不分组".
    const loaded = (await loadDatasetProfile(project.id, context.dataset_id)).columns;
    setColumns(loaded);
    if (result === null || job.pending !== null) await run(defaultGrouping(loaded));
  });

  const interpret = useCallback(async () => {
    if (view === null || cost.price === null) return;
    const asking = INTERPRETING.begin(card.id, true);
    setFailure(null);
    const resultJobId = textOrNull(card.data.result_job_id);
    try {
      const answer = await chatCompletion(
        INTERPRETER_AGENT,
        cost.price.model,
        [
          { role: "system", content: INTERPRETER_SYSTEM_PROMPT },
          { role: "user", content: interpreterUserMessage(view, groupBy) },
        ],
        { compliance: complianceTier(project) },
      );
      update(storeInterpretation(card.id, readInterpretation(answer.text, resultJobId), answer.chargedCny));
      toast("ok", "AI 解读已生成");
      refreshBalance();
    } catch (error) {
      setFailure(plainFailure(`AI 解读失败：${errorText(error)}`));
    } finally {
      asking.end();
    }
  }, [view, cost.price, card.data.result_job_id, card.id, groupBy, project, update, toast, refreshBalance]);

  const confirm = useCallback(() => {
    if (result === null) return;
    const confirmation = {
      context,
      result,
      groupBy,
      selectedFigures: selections.selected_figures,
      selectedTables: selections.selected_tables,
    };
    const next = methodSelectRecord(card, confirmation);
    if (applyChange(update, confirmDescribe(card.id, confirmation, next))) toast("ok", "已进入 C09 方法选择");
  }, [result, context, groupBy, selections.selected_figures, selections.selected_tables, card, update, toast]);

  const select = (kind: "figure" | "table", artifactId: string, on: boolean) => {
    const next =
      kind === "figure"
        ? { ...selections, selected_figures: toggled(selections.selected_figures, artifactId, on) }
        : { ...selections, selected_tables: toggled(selections.selected_tables, artifactId, on) };
    update(patchCard(card.id, { data: next }));
  };

  return {
    context,
    view,
    groupBy,
    weighted: context.survey_design !== null,
    selections,
    interpretation,
    imputeFigures,
    columns,
    running,
    job: job.shown,
    failure,
    aiBusy,
    paid,
    priceReady: cost.price !== null,
    // The runs use the grouping of the result in hand; before any result, the default.
    rerun: () => void run(result === null ? defaultGrouping(columns) : groupBy),
    runWith: (grouping: string | null) => void run(grouping),
    interpret: () => void interpret(),
    // A confirmation while the AI reads would record a card its late reply could no longer change.
    canConfirm: result !== null && !running && !aiBusy,
    confirm,
    later: () => update(deferDescribe(card.id)),
    select,
  };
}

export type DescribeControls = ReturnType<typeof useDescribe>;

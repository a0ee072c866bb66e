import { useCallback, useMemo, useRef, useState } from "react";
import { chatCompletion } from "../../api/ai";
import { errorText } from "../../api/errors";
import { patchCard } from "../../projects/model";
import { createDescribeCard } from "../constructors";
import type { ColumnProfile } from "../shared/columns";
import { loadDatasetProfile } from "../shared/loadProfile";
import { applyChange } from "../shared/cardOps";
import { complianceTier } from "../shared/compliance";
import { contextOf } from "../shared/context";
import { EngineApi, NO_DATASET, engineFailure, plainFailure, type EngineFailure } from "../shared/engineApi";
import { useAnnounceCard, useCostEstimate, useOnOpen, useSyncCardEstimate } from "../shared/hooks";
import { useEngineJob } from "../shared/useEngineJob";
import { useWorkHere, workHere } from "../shared/runningHere";
import type { CardProps } from "../types";
import { ADVISOR_SYSTEM_PROMPT, IMPUTATION_AGENT, advisorUserMessage, applyRecommendation, readRecommendation, recommendationToast } from "./advice";
import {
  availableMethod,
  catalogueData,
  missingEntries,
  parseSeed,
  readImputationData,
  readMissingSummary,
  readOptions,
  withOverride,
  type FitScope,
} from "./catalogue";
import { executionOf, executionParams, readImputeResult, recordExecution, recordNoMissing } from "./execution";

// Kept in the page, so that the card shown again while its paid recommendation runs waits for it.
const RECOMMENDING = workHere("imputation advice");

/** The imputation card's work: the catalogue, the user's choices, the advisor and the execution job. */
export function useImputation({ project, card, update, toast, refreshBalance }: CardProps) {
  const data = useMemo(() => readImputationData(card.data), [card.data]);
  const context = useMemo(() => contextOf(card), [card]);
  const paid = context.ai_mode === "paid";
  const cost = useCostEstimate(IMPUTATION_AGENT);
  useAnnounceCard(card.id, card.title, update);
  useSyncCardEstimate(card.id, card.estCostCny, cost.est, paid, update);

  const [columns, setColumns] = useState<readonly ColumnProfile[]>([]);
  const [loading, setLoading] = useState(false);
  const aiBusy = useWorkHere(RECOMMENDING, card.id) !== undefined;
  const [executing, setExecuting] = useState(false);
  const job = useEngineJob(card, update);
  const [failure, setFailure] = useState<EngineFailure | null>(null);
  const [seedText, setSeedText] = useState(String(data.random_seed));
  const autoRecorded = useRef(false);

  const store = useCallback((patch: Readonly<Record<string, unknown>>) => update(patchCard(card.id, { data: patch })), [card.id, update]);

  // The protected-column note is only a note; the card works without the columns.
  const loadColumns = useCallback(async () => {
    setColumns((await loadDatasetProfile(project.id, context.dataset_id)).columns);
  }, [project.id, context.dataset_id]);

  // Nothing is missing: IM00 is recorded by the card itself, once per view.
  const recordAuto = useCallback(() => {
    if (autoRecorded.current) return;
    autoRecorded.current = true;
    if (!applyChange(update, recordNoMissing(card.id, context))) return;
    toast("info", "无缺失值，已自动跳过插补");
    createDescribeCard(update, toast, context);
  }, [card.id, context, update, toast]);

  const loadCatalogue = useCallback(async () => {
    if (context.dataset_id === "") {
      setFailure(NO_DATASET);
      return;
    }
    setLoading(true);
    setFailure(null);
    try {
      const answer = await EngineApi.imputeOptions(project.id, context.dataset_id);
      const summary = readMissingSummary(answer.missing_summary);
      update(patchCard(card.id, { status: "awaiting_user", data: catalogueData(summary, readOptions(answer.options), card.data.method_id) }));
      await loadColumns();
      if (missingEntries(summary).length === 0) recordAuto();
    } catch (error) {
      setFailure(engineFailure(error));
      update(patchCard(card.id, { status: "awaiting_user" }));
    } finally {
      setLoading(false);
    }
  }, [project.id, context.dataset_id, card.id, card.data.method_id, update, loadColumns, recordAuto]);

  const recommend = useCallback(async () => {
    if (cost.price === null) {
      toast("err", "价目表未就绪，暂不能调用 AI");
      return;
    }
    const asking = RECOMMENDING.begin(card.id, true);
    setFailure(null);
    try {
      const answer = await chatCompletion(
        IMPUTATION_AGENT,
        cost.price.model,
        [
          { role: "system", content: ADVISOR_SYSTEM_PROMPT },
          { role: "user", content: advisorUserMessage(data.summary, data.options, context.survey_design !== null) },
        ],
        { compliance: complianceTier(project) },
      );
      const recommendation = readRecommendation(answer.text, data.summary, data.options);
      update(applyRecommendation(card.id, recommendation, answer.chargedCny));
      const { kind, text } = recommendationToast(recommendation);
      toast(kind, text);
      refreshBalance();
    } catch (error) {
      setFailure(plainFailure(`AI 推荐失败：${errorText(error)}`));
    } finally {
      asking.end();
    }
  }, [cost.price, data, context.survey_design, project, card.id, update, toast, refreshBalance]);

  const main = availableMethod(data.options, data.method_id);

  // An execution the card already holds (started before the page was reloaded) is followed, not started again.
  const execute = useCallback(async () => {
    if (main === null && job.pending === null) return;
    setExecuting(true);
    setFailure(null);
    job.show(null);
    try {
      const params = executionParams(data);
      const done = await job.run({
        start: () => EngineApi.imputeExecute(project.id, executionOf(params, context.dataset_id, data.options).body),
        params,
        read: (result, kept) => ({ result: readImputeResult(result), execution: executionOf(kept, context.dataset_id, data.options) }),
      });
      const { result, execution } = done.value;
      if (!job.finish(done.jobId, recordExecution(card.id, context, execution, result))) return;
      toast("ok", "插补已完成，进入 C08");
      createDescribeCard(update, toast, { ...context, dataset_id: result.output_dataset_id }, { impute_figures: result.figures });
    } catch (error) {
      setFailure(engineFailure(error));
    } finally {
      setExecuting(false);
    }
  }, [main, context, data, project.id, card.id, update, toast, job]);

  // Once per view: the execution the card holds, else the catalogue, or, when it was read, the columns and IM00 when nothing is missing.
  useOnOpen(() => {
    if (job.pending !== null) {
      void loadColumns();
      void execute();
      return;
    }
    if (!data.loaded) {
      void loadCatalogue();
      return;
    }
    void loadColumns();
    if (missingEntries(data.summary).length === 0) recordAuto();
  });

  const busy = loading || executing;
  return {
    data,
    context,
    columns,
    job: job.shown,
    failure,
    loading,
    executing,
    aiBusy,
    busy,
    paid,
    seedText,
    priceReady: cost.price !== null,
    // A method chosen while the AI is still answering would be overwritten by its answer.
    canExecute: data.loaded && !busy && !aiBusy && main !== null,
    canRecommend: paid && data.loaded && !busy && !aiBusy && cost.price !== null,
    retryLoad: () => void loadCatalogue(),
    dismissFailure: () => setFailure(null),
    recommend: () => void recommend(),
    execute: () => void execute(),
    selectMethod: (methodId: string) => store({ method_id: methodId, proposal_source: "user" }),
    setOverride: (column: string, methodId: string) =>
      store({ per_column_override: withOverride(data.per_column_override, column, methodId) }),
    setFitScope: (scope: FitScope) => store({ fit_scope: scope }),
    setSeed: (text: string) => {
      setSeedText(text);
      store({ random_seed: parseSeed(text) });
    },
  };
}

export type ImputationControls = ReturnType<typeof useImputation>;

import { useState } from "react";
import { errorText } from "../../api/errors";
import { isoNow } from "../../projects/model";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { createImputationCard } from "../constructors";
import { patchLive } from "../shared/cardOps";
import { complianceTier } from "../shared/compliance";
import { contextOf } from "../shared/context";
import { NO_DATASET, engineFailure, plainFailure, type EngineFailure } from "../shared/engineApi";
import { useCostEstimate, useOnOpen, useSyncCardEstimate } from "../shared/hooks";
import { useEngineJob } from "../shared/useEngineJob";
import { useWorkHere, workHere } from "../shared/runningHere";
import type { CardProps } from "../types";
import { UNREADABLE_ADVICE, adviceToast, applyAdvice } from "./advice";
import { EMPTY_PROFILE, type DatasetProfile } from "../shared/columns";
import { loadDatasetProfile } from "../shared/loadProfile";
import { detectionData, hasDetected, upstreamTransforms } from "./detection";
import { closeCleaning, contextAfter, executionParams, executionToast, readExecution, readExecutionStart, type ExecMode } from "./execute";
import { askAdvice, detectRules, previewRules, startExecution } from "./operations";
import type { CleaningPreview } from "./preview";
import { CLEANING_AGENT } from "./prompt";
import { readCleaningRules, type CleaningRule } from "./rules";
import { useJoinPlan } from "./useJoinPlan";

// Kept in the page, so that the card shown again while its paid advice runs waits for it.
const ADVISING = workHere("cleaning advice");

/** The cleaning plan card's view state and actions; the rules themselves live in the card data. */
export function useCleaningPlan({ project, card, update, toast, refreshBalance }: CardProps) {
  const context = contextOf(card);
  const rules = readCleaningRules(card.data.rules);
  const detected = hasDetected(card.data);
  const paid = context.ai_mode === "paid";
  const join = useJoinPlan(project.id, card, update);
  const cost = useCostEstimate(CLEANING_AGENT);
  useSyncCardEstimate(card.id, card.estCostCny, cost.est, paid, update);

  const [profile, setProfile] = useState<DatasetProfile>(EMPTY_PROFILE);
  const [detecting, setDetecting] = useState(false);
  const [previewing, setPreviewing] = useState(false);
  const busy = useWorkHere(ADVISING, card.id) !== undefined;
  const [execMode, setExecMode] = useState<ExecMode | null>(null);
  const job = useEngineJob(card, update);
  const [failure, setFailure] = useState<EngineFailure | null>(null);
  const [preview, setPreview] = useState<CleaningPreview | null>(null);
  const [adviceNote, setAdviceNote] = useState<string | null>(null);
  const [ticked, setTicked] = useState(false);
  const [arm, armedKey] = useTwoClickConfirm();

  const fail = (error: unknown) => setFailure(engineFailure(error));
  const storeRules = (next: readonly CleaningRule[]) => update(patchLive(card.id, { data: { rules: next } }));
  const loadColumns = () => void loadDatasetProfile(project.id, context.dataset_id).then(setProfile);

  async function detect() {
    if (context.dataset_id === "") {
      setFailure(NO_DATASET);
      return;
    }
    setDetecting(true);
    setFailure(null);
    try {
      const detection = await detectRules(project.id, context.dataset_id);
      update(patchLive(card.id, { status: "awaiting_user", data: detectionData(detection) }));
      loadColumns();
      void join.requestPlan(detection.supplement_available);
    } catch (error) {
      fail(error);
      update(patchLive(card.id, { status: "awaiting_user" }));
    } finally {
      setDetecting(false);
    }
  }

  // Once per view: the execution the card holds, else detection, or, when it has run, the columns and a join plan not yet stored.
  useOnOpen(() => {
    if (job.pending !== null) {
      loadColumns();
      void execute("run");
      return;
    }
    if (!detected) {
      void detect();
      return;
    }
    loadColumns();
    if (join.plan === null && !join.requested) void join.requestPlan(join.available);
  });

  async function runPreview() {
    setPreviewing(true);
    setFailure(null);
    try {
      setPreview(await previewRules(project.id, context.dataset_id, rules));
    } catch (error) {
      fail(error);
    } finally {
      setPreviewing(false);
    }
  }

  async function advise() {
    if (cost.price === null) {
      toast("err", "价目表未就绪，暂不能调用 AI");
      return;
    }
    const asking = ADVISING.begin(card.id, true);
    setFailure(null);
    try {
      const input = {
        databaseId: context.database_id,
        nRows: profile.n_rows,
        columns: profile.columns,
        surveyDesign: context.survey_design,
        rules,
        upstreamTransforms: upstreamTransforms(card.data.upstream_transforms),
      };
      const { advice, charge } = await askAdvice(input, complianceTier(project));
      setPreview(null);
      setAdviceNote(advice.readable ? null : UNREADABLE_ADVICE);
      update(applyAdvice(card.id, advice, charge));
      const notice = adviceToast(advice);
      toast(notice.kind, notice.text);
      refreshBalance();
    } catch (error) {
      setFailure(plainFailure(`AI 建议失败：${errorText(error)}`));
    } finally {
      asking.end();
    }
  }

  // An execution the card already holds (started before the page was reloaded) is followed, not started
  // again, and recorded as it was started.
  async function execute(clicked: ExecMode) {
    if (execMode !== null) return;
    const start = job.pending === null ? { mode: clicked, rules, join: join.request() } : readExecutionStart(job.pending.params);
    setExecMode(start.mode);
    setFailure(null);
    job.show(null);
    try {
      const done = await job.run({
        start: () => startExecution({ projectId: project.id, context, ...start }),
        params: executionParams(start),
        read: (result) => readExecution(result, context),
      });
      const closing = { mode: start.mode, rules: start.rules, request: start.join, context, execution: done.value, at: isoNow() };
      if (!job.finish(done.jobId, closeCleaning(card.id, closing))) return;
      toast("ok", executionToast(closing));
      createImputationCard(update, toast, contextAfter(context, done.value));
    } catch (error) {
      fail(error);
    } finally {
      setExecMode(null);
    }
  }

  return {
    context,
    rules,
    detected,
    paid,
    join,
    price: cost.price,
    profile,
    detecting,
    previewing,
    busy,
    execMode,
    job: job.shown,
    failure,
    preview,
    advice: adviceNote ?? (typeof card.data.ai_summary === "string" ? card.data.ai_summary : null),
    ticked,
    setTicked,
    arm,
    armedKey,
    storeRules,
    clearPreview: () => setPreview(null),
    retryDetect: () => void detect(),
    dismissFailure: () => setFailure(null),
    runPreview,
    advise,
    execute,
  };
}

export type CleaningPlanView = ReturnType<typeof useCleaningPlan>;

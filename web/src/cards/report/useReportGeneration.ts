import { useCallback, useEffect, useState } from "react";
import { chatCompletion } from "../../api/ai";
import { errorText } from "../../api/errors";
import { patchCard } from "../../projects/model";
import { withLatestCard } from "../shared/cardOps";
import { MODEL_ALIAS, complianceTier, modelFor } from "../shared/compliance";
import { sendWithBudget, toErrorRecord, type ErrorRecord } from "../shared/contextBudget";
import { isBalanceShort } from "../shared/cost";
import { EngineApi } from "../shared/engineApi";
import { useCostEstimate, useOnOpen, useSyncCardEstimate } from "../shared/hooks";
import { useEngineJob } from "../shared/useEngineJob";
import { useWorkHere, workHere, type RunHere } from "../shared/runningHere";
import type { CardProps } from "../types";
import { generatedVersion, keepPaidSection, readReportCard, recordReport } from "./card";
import {
  NARRATIVE_AGENT,
  NARRATIVE_PROTECTED_KEYS,
  keptNarrative,
  missingSections,
  narrativeCharge,
  narrativeEstimate,
  narrativeInput,
  pendingNarrative,
  retryHold,
  sectionPrompt,
  sectionReserve,
} from "./narrative";
import {
  readArtifacts,
  reportJobParams,
  reportJobSettings,
  reportRequestBody,
  reportValidation,
  supplementSummary,
  type ProjectArtifact,
} from "./settings";

export type ReportPhase = "idle" | "narrative" | "report";

/** Where a generation is: writing a narrative section, or the report job. */
interface Generating {
  readonly phase: Exclude<ReportPhase, "idle">;
  readonly section: string | null;
}

// Kept in the page, so that the card shown again while its paid narrative is written waits for it.
const GENERATING = workHere<Generating>("report generation");

/** The project's artifacts as the engine lists them. */
export function useArtifacts(projectId: string) {
  const [artifacts, setArtifacts] = useState<ProjectArtifact[] | null>(null);
  const [error, setError] = useState<ErrorRecord | null>(null);
  const load = useCallback(async () => {
    setArtifacts(null);
    setError(null);
    try {
      setArtifacts(readArtifacts(await EngineApi.project(projectId)));
    } catch (failure) {
      setError(toErrorRecord(failure));
    }
  }, [projectId]);
  useEffect(() => {
    void load();
  }, [load]);
  return { artifacts, error, load };
}

/** Generating a report version: the AI narrative when chosen, then the engine's report job. */
export function useReportGeneration(props: CardProps, artifacts: readonly ProjectArtifact[] | null) {
  const { project, card, update, toast, refreshBalance, balance } = props;
  const state = readReportCard(card.data, project.name);
  const { settings } = state;
  const generating = useWorkHere(GENERATING, card.id);
  const job = useEngineJob(card, update);
  const [consent, setConsent] = useState(false);
  const perCall = useCostEstimate(NARRATIVE_AGENT);
  const estimate = narrativeEstimate(perCall.est);
  const short = settings.narrative_ai && isBalanceShort(balance?.amount, estimate);
  const confirmed = card.status === "confirmed";
  useSyncCardEstimate(card.id, card.estCostCny, settings.narrative_ai || estimate === null ? estimate : 0, !confirmed, update);

  /** The sections' texts and their summed charge; only sections not yet paid for are written. */
  const writeNarrative = async (progress: RunHere<Generating>): Promise<{ texts: Record<string, string>; charge: number }> => {
    const pending = pendingNarrative(card.data);
    const texts: Record<string, string> = { ...pending.texts };
    const charges: Record<string, number> = { ...pending.charges };
    const missing = missingSections(pending);
    if (missing.length === 0) return { texts, charge: narrativeCharge(charges) };
    progress.say({ phase: "narrative", section: null });
    const model = modelFor(NARRATIVE_AGENT, MODEL_ALIAS);
    const tier = complianceTier(project);
    const runs = await Promise.all(
      state.runIds.map(async (id) => ({ run_id: id, result: await EngineApi.run(project.id, id).catch(() => null) })),
    );
    const input = narrativeInput({
      title: settings.title,
      language: settings.language,
      question: project.question,
      decisions: project.decisions,
      runs,
      interpretations: card.data.interpretations,
      artifacts: artifacts ?? [],
      included: new Set([...state.figures, ...state.tables]),
      supplement: supplementSummary(project),
    });
    for (const part of missing) {
      progress.say({ phase: "narrative", section: part.label });
      const prompt = sectionPrompt(part, settings.language);
      const run = await sendWithBudget({
        tier,
        payload: { section_id: part.id, ...input },
        reserve: sectionReserve(part, settings.language),
        protect: NARRATIVE_PROTECTED_KEYS,
        send: (payload) =>
          chatCompletion(NARRATIVE_AGENT, model, [
            { role: "system", content: prompt },
            { role: "user", content: JSON.stringify(payload) },
          ], { compliance: tier }),
      });
      texts[part.id] = run.result.text.trim();
      charges[part.id] = run.result.chargedCny ?? 0;
      update(keepPaidSection(card.id, { id: part.id, text: texts[part.id], charge: charges[part.id], note: run.note }));
      refreshBalance();
    }
    return { texts, charge: narrativeCharge(charges) };
  };

  // A report job the card already holds (started before the page was reloaded, or before a failed poll) is
  // followed, not started again, and recorded with the settings it was started with; its narrative is the
  // paid sections still kept on the card.
  const generate = async () => {
    const held = job.pending;
    const started = held === null ? settings : reportJobSettings(held.params, settings, project.name);
    const problem = reportValidation(started);
    if (problem !== null) {
      toast("err", problem);
      return;
    }
    update(patchCard(card.id, { data: { error: null } }));
    job.show(null);
    const progress = GENERATING.begin(card.id, { phase: "report", section: null });
    try {
      const narrative =
        held !== null
          ? keptNarrative(card.data, started.narrative_ai)
          : started.narrative_ai
            ? await writeNarrative(progress)
            : { texts: null, charge: 0 };
      progress.say({ phase: "report", section: null });
      const body = reportRequestBody({
        settings: started,
        figures: state.figures,
        tables: state.tables,
        decisions: project.decisions,
        narrative: narrative.texts,
        reportId: state.reportId,
      });
      const done = await job.run({
        start: () => EngineApi.report(project.id, body),
        params: reportJobParams(started),
        read: (result) => result,
      });
      const recorded = job.finish(
        done.jobId,
        withLatestCard(card.id, (current, latest) =>
          recordReport({ card: current, settings: started, result: done.value, narrative: narrative.texts, narrativeCharge: narrative.charge })(latest),
        ),
      );
      if (recorded) toast("ok", `报告 v${generatedVersion(done.value, state.version)} 已生成`);
    } catch (failure) {
      update(patchCard(card.id, { data: { error: toErrorRecord(failure) } }));
      toast("err", `生成报告失败：${errorText(failure)}`);
    } finally {
      progress.end();
      job.show(null);
      setConsent(false);
    }
  };

  useOnOpen(() => {
    if (job.pending !== null) void generate();
  });

  const phase = generating?.phase ?? "idle";
  // While the card holds a job, its settings are that job's: they wait for it to be recorded or let go.
  const jobKept = job.pending !== null;
  const retryHeldBy = retryHold({ jobKept, narrativeOn: settings.narrative_ai, pending: card.data.narrative_pending, consent, short }) ?? undefined;
  const section = generating?.section ?? null;
  return { state, phase, job: job.shown, jobKept, retryHeldBy, section, consent, setConsent, estimate, short, generate };
}

export type ReportGeneration = ReturnType<typeof useReportGeneration>;

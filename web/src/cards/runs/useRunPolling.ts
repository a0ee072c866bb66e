import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import { addMessage } from "../../projects/model";
import { usePageHidden } from "../../widgets/usePageHidden";
import { applyChange } from "../shared/cardOps";
import { toErrorRecord, type ErrorRecord } from "../shared/contextBudget";
import { EngineApi, isEngineUnreachable } from "../shared/engineApi";
import type { CardProps } from "../types";
import { readRunCard, settleBatch } from "./card";
import { HIDDEN_POLL_MS, POLL_MS, isBatchSettled, isEnded, keepBatch, readRuns, type RunRecord } from "./progress";

/** Follows the batch on the engine until every run ended, then settles it once. */
export function useRunPolling({ project, card, update, toast }: CardProps) {
  const state = readRunCard(card.data);
  const [runs, setRuns] = useState<RunRecord[]>([]);
  const [error, setError] = useState<ErrorRecord | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [polling, setPolling] = useState(!state.finalized);
  const [cancelling, setCancelling] = useState<string | null>(null);
  const hidden = usePageHidden();
  const settled = useRef(state.finalized);
  const waiting = useRef(false);
  const latestCard = useRef(card);
  latestCard.current = card;
  const projectId = project.id;
  const batchKey = state.runIds.join(",");

  const poll = useCallback(async () => {
    if (waiting.current) return;
    waiting.current = true;
    try {
      const all = readRuns(await EngineApi.runs(projectId));
      const batch = keepBatch(all, batchKey === "" ? [] : batchKey.split(","));
      setRuns(batch);
      setError(null);
      setLoaded(true);
      if (!settled.current && isBatchSettled(batch)) {
        settled.current = true;
        setPolling(false);
        const outcome = settleBatch(latestCard.current, batch, all);
        // Settled already by another view of the card: nothing to tell.
        if (!applyChange(update, outcome.change)) return;
        if (outcome.succeeded > 0) toast("ok", `运行完成：${outcome.succeeded}/${outcome.total} 成功`);
        else toast("err", "本批运行全部失败");
      }
    } catch (failure) {
      setError(toErrorRecord(failure));
      if (isEngineUnreachable(failure)) setPolling(false);
    } finally {
      waiting.current = false;
    }
  }, [batchKey, projectId, toast, update]);

  useEffect(() => {
    if (!polling) return undefined;
    void poll();
    const timer = setInterval(() => void poll(), hidden ? HIDDEN_POLL_MS : POLL_MS);
    return () => clearInterval(timer);
  }, [polling, hidden, poll]);

  /** The error box's retry: polls at once, whether polling had stopped or still runs on its timer. */
  const restart = () => {
    if (settled.current) return;
    if (polling) void poll();
    else setPolling(true);
  };

  const cancelOne = async (runId: string) => {
    setCancelling(runId);
    try {
      await EngineApi.cancelRun(projectId, runId);
      toast("info", `已请求取消 ${runId}`);
      void poll();
    } catch (failure) {
      toast("err", `取消失败：${errorText(failure)}`);
    } finally {
      setCancelling(null);
    }
  };

  /** Cancels every run still going, all at once. */
  const cancelAll = async (): Promise<void> => {
    const active = runs.filter((run) => !isEnded(run.status));
    setCancelling("all");
    try {
      await Promise.all(active.map((run) => EngineApi.cancelRun(projectId, run.run_id)));
      update((latest) => addMessage(latest, "system", `已请求取消 ${active.length} 个运行中的作业（terminate → kill）`));
      toast("info", `已请求取消 ${active.length} 个作业`);
      void poll();
    } catch (failure) {
      toast("err", `取消失败：${errorText(failure)}`);
    } finally {
      setCancelling(null);
    }
  };

  return { state, runs, error, loaded, polling, hidden, cancelling, restart, cancelOne, cancelAll };
}

export type RunPolling = ReturnType<typeof useRunPolling>;

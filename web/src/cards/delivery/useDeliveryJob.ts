/**
 * Following the platform's extraction job while the card is shown: polls
 * every 3 s (8 s while the page is hidden) until the package is ready or the
 * job has ended, then fetches the delivery descriptor.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import { ResearchApi } from "../../api/research";
import type { Card } from "../../projects/model";
import type { ToastFn } from "../../widgets/toasts";
import { usePageHidden } from "../../widgets/usePageHidden";
import type { ProjectUpdate } from "../types";
import { readJobDetail } from "./jobDisplay";
import {
  afterPoll,
  descriptorFromAnswer,
  failureOf,
  keepPollingAfter,
  markPackageReady,
  pollDelay,
  storedDescriptor,
  type DeliveryDescriptor,
  type DeliveryFailure,
} from "./rules";

export interface DeliveryJob {
  readonly descriptor: DeliveryDescriptor | null;
  readonly detail: unknown;
  readonly detailError: string;
  readonly failure: DeliveryFailure | null;
  readonly setFailure: (failure: DeliveryFailure | null) => void;
  readonly polling: boolean;
  readonly hidden: boolean;
  /** The descriptor was fetched while this view was open. */
  readonly advanced: boolean;
  readonly requestDescriptor: () => Promise<void>;
  /** Clears the poll error and follows the job again. */
  readonly retryPoll: () => void;
  readonly stopPolling: () => void;
}

export function useDeliveryJob(card: Card, update: ProjectUpdate, toast: ToastFn, refreshBalance: () => void): DeliveryJob {
  const datasetId = typeof card.data.dataset_id === "string" ? card.data.dataset_id : "";
  const [descriptor, setDescriptor] = useState(() => storedDescriptor(card.data.download));
  // A card drawn anew with its package ready polls no more: the detail kept with the package stands in.
  const [detail, setDetail] = useState<unknown>(() => card.data.job_detail ?? null);
  const [detailError, setDetailError] = useState("");
  const [failure, setFailure] = useState<DeliveryFailure | null>(null);
  const [polling, setPolling] = useState(() => datasetId !== "" && descriptor === null);
  const [advanced, setAdvanced] = useState(false);
  const hidden = usePageHidden();
  // The latest descriptor and job detail, for polls started by an older render.
  const known = useRef(descriptor);
  const lastDetail = useRef(detail);
  const descriptorBusy = useRef(false);
  const pollBusy = useRef(false);

  const requestDescriptor = useCallback(async () => {
    if (datasetId === "" || descriptorBusy.current) return;
    descriptorBusy.current = true;
    setFailure(null);
    try {
      const fresh = descriptorFromAnswer(await ResearchApi.download(datasetId));
      known.current = fresh;
      setDescriptor(fresh);
      setPolling(false);
      setAdvanced(true);
      const jobDetail = lastDetail.current;
      update((project) => markPackageReady(project, card.id, datasetId, fresh, jobDetail));
      // The platform charges the export when it first hands out the descriptor.
      refreshBalance();
      toast("ok", "交付包已就绪");
    } catch (error) {
      const read = failureOf(error, "取交付描述");
      setFailure(read);
      // An undelivered package is asked for again on the next poll that reports success.
      setPolling(keepPollingAfter(read));
    } finally {
      descriptorBusy.current = false;
    }
  }, [card.id, datasetId, toast, update, refreshBalance]);

  const poll = useCallback(async () => {
    if (datasetId === "" || pollBusy.current) return;
    pollBusy.current = true;
    try {
      const answer = await ResearchApi.detail(datasetId);
      lastDetail.current = answer;
      setDetail(answer);
      setDetailError("");
      const next = afterPoll(readJobDetail(answer).status, known.current !== null);
      if (next === "stop") setPolling(false);
      if (next === "descriptor") void requestDescriptor();
    } catch (error) {
      setDetailError(errorText(error));
    } finally {
      pollBusy.current = false;
    }
  }, [datasetId, requestDescriptor]);

  // The timer restarts only when polling, visibility or the dataset change.
  const latestPoll = useRef(poll);
  useEffect(() => {
    latestPoll.current = poll;
  });
  useEffect(() => {
    if (!polling || datasetId === "") return undefined;
    void latestPoll.current();
    const timer = setInterval(() => void latestPoll.current(), pollDelay(hidden));
    return () => clearInterval(timer);
  }, [polling, hidden, datasetId]);

  const retryPoll = useCallback(() => {
    setDetailError("");
    setPolling(true);
  }, []);
  const stopPolling = useCallback(() => setPolling(false), []);

  return { descriptor, detail, detailError, failure, setFailure, polling, hidden, advanced, requestDescriptor, retryPoll, stopPolling };
}

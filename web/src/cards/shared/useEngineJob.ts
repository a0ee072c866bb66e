import { useCallback, useRef, useState } from "react";
import { pollEngineJob } from "../../api/engine";
import type { EngineJob, EngineJobTicket } from "../../api/engineAnswers";
import { isoNow, type Card } from "../../projects/model";
import type { PlainObject } from "../../values";
import type { ProjectUpdate } from "../types";
import { recordOnce } from "./cardMark";
import type { ShownJob } from "./engineApi";
import { finishJob, forgetJob, jobStop, keepsJob, rememberJob, stopError, storedJobOf, type JobStop, type StoredJob } from "./engineJob";

type Outcome = { readonly result: unknown } | { readonly stop: JobStop; readonly error: unknown };

interface Following {
  readonly outcome: Promise<Outcome>;
  readonly listeners: Set<(job: EngineJob) => void>;
}

// Page-wide: the jobs being followed. A card left and shown again joins the
// poll it started rather than polling the same job a second time.
const following = new Map<string, Following>();
// Page-wide: the jobs whose last follow stopped "failing", so that a follow
// that finds them failing still lets them go.
const failing = new Set<string>();

function follow(jobId: string, onRecord: (job: EngineJob) => void): Promise<Outcome> {
  let entry = following.get(jobId);
  if (entry === undefined) {
    const listeners = new Set<(job: EngineJob) => void>();
    let last: EngineJob | null = null;
    const outcome = pollEngineJob(jobId, (job) => {
      last = job;
      for (const listener of listeners) listener(job);
    })
      .then(
        (result): Outcome => {
          failing.delete(jobId);
          return { result };
        },
        (error: unknown): Outcome => {
          const stop = jobStop(error, last, failing.has(jobId));
          if (stop === "failing") failing.add(jobId);
          else failing.delete(jobId);
          return { stop, error: stopError(stop, error) };
        },
      )
      .finally(() => following.delete(jobId));
    entry = { outcome, listeners };
    following.set(jobId, entry);
  }
  const joined = entry;
  joined.listeners.add(onRecord);
  return joined.outcome.finally(() => joined.listeners.delete(onRecord));
}

/** One engine step of a card: how to start its job, what to keep with it, and how to read its result. */
export interface JobStep<T> {
  /** Asks the engine to start the job; resolves to its ticket. */
  readonly start: () => Promise<EngineJobTicket>;
  /** What the card needs, besides the result, to record the outcome; kept on the card with the job. */
  readonly params: PlainObject;
  /** Reads the result; a result it cannot read ends the job with that error. */
  readonly read: (result: unknown, params: PlainObject) => T;
}

export interface JobDone<T> {
  readonly jobId: string;
  /** The step's params as the job was started with them (the stored ones when the job was resumed). */
  readonly params: PlainObject;
  readonly value: T;
}

/**
 * A card's engine job kept on the card: `run` starts a step's job, or
 * follows the job the card already holds (started before the page was
 * reloaded, or before a follow was interrupted); `finish` records the
 * outcome and lets go of the job in one change. A job that ends without a
 * result is let go unless the engine could not be asked about it or failed
 * answering for it the first time; a job the engine no longer knows rejects
 * with "job_lost", one it fails on again at once after a failed follow with
 * "job_stuck"; after either, the next `run` starts the step anew.
 */
export function useEngineJob(card: Card, update: ProjectUpdate) {
  const cardId = card.id;
  const pending = storedJobOf(card.data);
  const [shown, setShown] = useState<ShownJob | null>(null);
  // The stored job as of the last render, for actions that run later.
  const latest = useRef<StoredJob | null>(pending);
  latest.current = pending;

  const followToEnd = useCallback(
    async (jobId: string): Promise<unknown> => {
      const outcome = await follow(jobId, setShown);
      if ("result" in outcome) return outcome.result;
      if (!keepsJob(outcome.stop)) update(forgetJob(cardId, jobId));
      throw outcome.error;
    },
    [cardId, update],
  );

  /** Keeps a job the card has just started and follows it to its result. */
  const track = useCallback(
    (jobId: string, params: PlainObject = {}): Promise<unknown> => {
      update(rememberJob(cardId, { job_id: jobId, params, started_at: isoNow() }));
      return followToEnd(jobId);
    },
    [cardId, update, followToEnd],
  );

  const run = useCallback(
    async <T>(step: JobStep<T>): Promise<JobDone<T>> => {
      const held = latest.current;
      let jobId: string;
      let params: PlainObject;
      let result: unknown;
      if (held !== null) {
        ({ job_id: jobId, params } = held);
        result = await followToEnd(jobId);
      } else {
        const ticket = await step.start();
        ({ job_id: jobId } = ticket);
        params = step.params;
        setShown(ticket);
        result = await track(jobId, params);
      }
      try {
        return { jobId, params, value: step.read(result, params) };
      } catch (error) {
        update(forgetJob(cardId, jobId));
        throw error;
      }
    },
    [cardId, update, followToEnd, track],
  );

  /** Records the job's outcome once; false when nothing was recorded (another view did, or the card was closed). */
  const finish = useCallback(
    (jobId: string, change: Parameters<ProjectUpdate>[0]): boolean => recordOnce(update, finishJob(cardId, jobId, change)),
    [cardId, update],
  );

  return { pending, shown, show: setShown, run, track, finish };
}

export type EngineJobControls = ReturnType<typeof useEngineJob>;

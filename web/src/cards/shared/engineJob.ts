/**
 * Engine jobs that outlive the page. A card keeps the id of the job it
 * started in its data, so that, shown again after the app was closed or the
 * page reloaded, it follows that job instead of starting the step again (a
 * second dataset or report written, a paid step asked for twice). These are
 * the rules of that record; `useEngineJob` applies them.
 */

import { RequestError } from "../../api/errors";
import type { EngineJob } from "../../api/engineAnswers";
import { patchCard, type CardData, type Project } from "../../projects/model";
import { asObject, nonEmptyText, type PlainObject } from "../../values";
import { finishMark, forgetMark } from "./cardMark";

/** The member of a card's data that holds its running job. */
export const JOB_KEY = "engine_job";

/** The job a card started and has not yet recorded. */
export interface StoredJob {
  readonly job_id: string;
  /** What the card needs, besides the job's result, to record the outcome as it would have on the spot. */
  readonly params: PlainObject;
  readonly started_at: string;
}

/** The card's running job, or null when it has none (or the record is unreadable). */
export function storedJobOf(data: CardData): StoredJob | null {
  const stored = asObject(data[JOB_KEY]);
  const jobId = nonEmptyText(stored?.job_id);
  if (stored === null || jobId === null) return null;
  return { job_id: jobId, params: asObject(stored.params) ?? {}, started_at: nonEmptyText(stored.started_at) ?? "" };
}

/** The id of the job the card's data holds, or null. */
const storedJobId = (data: CardData): string | null => storedJobOf(data)?.job_id ?? null;

/** Keeps the job on the card from the moment the engine names it. */
export const rememberJob = (cardId: string, job: StoredJob) => patchCard(cardId, { data: { [JOB_KEY]: job } });

/** Lets go of the job, unless the card has started another one since. */
export const forgetJob = (cardId: string, jobId: string): ((project: Project) => Project) =>
  forgetMark(cardId, JOB_KEY, storedJobId, jobId);

/**
 * Records a job's outcome and lets go of the job in one change. Only the
 * first view that comes back with the job records it: once the job is let
 * go, the same outcome brought by another view (or after a reload) changes
 * nothing. `recorded` tells whether `change` itself changed the project.
 */
export const finishJob = (cardId: string, jobId: string, change: (project: Project) => Project) =>
  finishMark(cardId, JOB_KEY, storedJobId, jobId, change);

const FINAL = new Set(["succeeded", "failed", "cancelled"]);

/**
 * How following a job ended without a result:
 * - "ended": the engine said the job failed or was cancelled, or gave an
 *   answer that following again cannot change; the job is let go;
 * - "lost": the engine does not know the job (it answers 404, as after a
 *   restart); the job is let go, so the card's retry starts it anew;
 * - "interrupted": the engine could not be asked (no answer, time-out); the
 *   job may still run, so the card keeps it and follows it again rather than
 *   starting a second one;
 * - "failing": the engine failed itself (500 or more) answering for the job;
 *   it may still run, so the card keeps it, as when interrupted;
 * - "stuck": the engine failed itself at once again on a job it failed on
 *   when last followed, without a record in between; following cannot get
 *   past it (an unreadable job record, a broken job store), so the job is
 *   let go and the card's retry starts the step anew. Were the job to end
 *   after all, its result is never recorded: the card no longer holds it.
 */
export type JobStop = "ended" | "lost" | "interrupted" | "failing" | "stuck";

/** Whether the card keeps a job that stopped so, to follow it again. */
export const keepsJob = (stop: JobStop): boolean => stop === "interrupted" || stop === "failing";

/**
 * `last` is the last record this follow got, if any; `failedBefore` tells
 * whether the previous follow of the job stopped "failing".
 */
export function jobStop(error: unknown, last: Pick<EngineJob, "status"> | null, failedBefore = false): JobStop {
  if (last !== null && FINAL.has(last.status)) return "ended";
  if (!(error instanceof RequestError)) return "ended";
  if (error.status === 404) return "lost";
  if (error.status === 0) return "interrupted";
  if (error.status < 500) return "ended";
  return failedBefore && last === null ? "stuck" : "failing";
}

/** The error a card shows for a job the engine no longer knows. */
export const lostJobError = (): RequestError =>
  new RequestError(404, "job_lost", "本机引擎里已没有这个作业（引擎可能重启过），请重试");

/** The error a card shows for a job it let go because the engine kept failing on it. */
export const stuckJobError = (status: number): RequestError =>
  new RequestError(status, "job_stuck", `本机引擎一再无法答复这个作业（HTTP ${status}），已放弃它；请重试，重新开始这一步`);

/** The error a card shows for a job whose follow stopped so. */
export function stopError(stop: JobStop, error: unknown): unknown {
  if (stop === "lost") return lostJobError();
  if (stop === "stuck" && error instanceof RequestError) return stuckJobError(error.status);
  return error;
}

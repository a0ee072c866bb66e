/**
 * What the engine answers to each operation of the cards. The fields a card
 * cannot do without are checked when the answer arrives (`*_SHAPE`), so a
 * wrong answer ends as a `RequestError` at the call; every other field is
 * `unknown` and read tolerantly by the card that uses it.
 */

import { ANY_OBJECT, type AnswerShape } from "./answer";

/** Any JSON object; what else it holds is the reader's concern. */
export type EngineObject = Readonly<Record<string, unknown>>;

/** An engine job as the engine reports it on a poll. */
export interface EngineJob {
  readonly job_id?: string;
  /** "succeeded", "failed" and "cancelled" are final. */
  readonly status: string;
  /** 0 to 1. */
  readonly progress?: number;
  readonly note?: string;
  readonly result?: unknown;
  readonly error?: { readonly code?: string; readonly message?: string } | null;
}

/** The answer of an operation that starts a job: the job record with its id, to poll. */
export interface EngineJobTicket extends Omit<EngineJob, "job_id" | "status"> {
  readonly job_id: string;
  readonly status?: string;
}

/** GET /projects/{pid}. */
export interface EngineProject extends EngineObject {
  /** Each {dataset_id, label, created_at, stale, columns, n_rows}. */
  readonly datasets?: unknown;
}

/** POST clean/detect. */
export interface CleanDetection extends EngineObject {
  readonly rules?: unknown;
  readonly delta_est?: unknown;
  readonly upstream_transforms?: unknown;
  readonly supplement_available?: unknown;
}

/** POST clean/preview. */
export interface CleanPreview extends EngineObject {
  readonly rows_before?: unknown;
  readonly rows_after?: unknown;
  readonly per_rule_affected?: unknown;
  readonly sample?: unknown;
}

/** POST supplement/plan: the supplementary tables that can be joined. */
export type SupplementPlan = EngineObject;

/** POST impute/options. */
export interface ImputeOptions extends EngineObject {
  readonly missing_summary?: unknown;
  readonly options?: unknown;
}

/** POST methods/candidates. */
export interface MethodCandidates extends EngineObject {
  readonly task_types?: unknown;
  readonly families?: unknown;
  readonly column_roles?: unknown;
  readonly memory_check?: unknown;
}

/** POST runs: the ids of the started runs (entries that are not text are to be ignored). */
export interface StartedRuns extends EngineObject {
  readonly run_ids?: unknown;
}

/** GET runs: anything but a list under `runs` counts as no runs. */
export interface RunList extends EngineObject {
  readonly runs?: unknown;
}

/** GET runs/{rid}: one run with its status, metrics, figures and tables. */
export interface RunRecord extends EngineObject {
  readonly run_id?: unknown;
  readonly status?: unknown;
  readonly family?: unknown;
  readonly model_id?: unknown;
  readonly metrics_table?: unknown;
  readonly warnings?: unknown;
}

export const JOB_RECORD_SHAPE: AnswerShape = Object.freeze({ status: "text" });
export const JOB_TICKET_SHAPE: AnswerShape = Object.freeze({ job_id: "text" });
export const OBJECT_SHAPE: AnswerShape = ANY_OBJECT;

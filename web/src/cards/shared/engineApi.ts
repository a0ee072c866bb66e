/**
 * The engine as the cards see it: the typed operations, the job poll, the
 * package pull from the platform, and how to tell an engine that is down.
 */

import { engineCall, jsonPost } from "../../api/engine";
import { JOB_TICKET_SHAPE, type EngineJob, type EngineJobTicket } from "../../api/engineAnswers";
import { RequestError, errorText } from "../../api/errors";
import { getToken } from "../../api/session";
import { PLATFORM_WEB_ORIGIN } from "../../runtime/config";

export { EngineApi, pollEngineJob } from "../../api/engine";
export type * from "../../api/engineAnswers";

export function isEngineUnreachable(error: unknown): boolean {
  return error instanceof RequestError && error.code === "engine_unreachable";
}

const PULL_TIMEOUT_MS = 300_000;

/**
 * Asks the engine to download a dataset package from the platform with the
 * user's token, check it against its hash and import it; resolves to the job.
 */
export function requestEnginePull(projectId: string, datasetId: string, packageSha256: string): Promise<EngineJobTicket> {
  const body = {
    download_url: `${PLATFORM_WEB_ORIGIN}/api/research/datasets/${encodeURIComponent(datasetId)}/download/content`,
    bearer_token: getToken(),
    package_sha256: packageSha256,
  };
  return engineCall<EngineJobTicket>(
    `/projects/${encodeURIComponent(projectId)}/package`,
    JOB_TICKET_SHAPE,
    jsonPost(body),
    PULL_TIMEOUT_MS,
  );
}

/** A job record as shown while it runs: a poll's record, or the ticket that started it. */
export type ShownJob = EngineJob | EngineJobTicket;

/** The job's progress in whole percent; 0 without a job. */
export function jobPercent(job: Pick<ShownJob, "progress"> | null | undefined): number {
  const progress = job?.progress;
  if (typeof progress !== "number" || Number.isNaN(progress)) return 0;
  return Math.round(Math.min(1, Math.max(0, progress)) * 100);
}

/** A failed engine step as a card shows it: its text, and whether the engine could not be reached at all. */
export interface EngineFailure {
  readonly text: string;
  readonly unreachable: boolean;
}

export function engineFailure(error: unknown): EngineFailure {
  return { text: errorText(error), unreachable: isEngineUnreachable(error) };
}

/** A failure that is no engine error, such as a card without its dataset. */
export const plainFailure = (text: string): EngineFailure => ({ text, unreachable: false });

/** A card that names no dataset to work on. */
export const NO_DATASET: EngineFailure = plainFailure("卡片缺少 dataset_id");

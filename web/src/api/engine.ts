import { engineHeaders, enginePortOf, engineUrl, type HeaderMap } from "../runtime/config";
import { checkAnswer, type AnswerShape } from "./answer";
import { RequestError, readCodeAndMessage, readFailureDetail } from "./errors";
import { isPageHidden, isSuccess, pause, sendTimed } from "./http";

/** Request settings for the engine, as for a browser fetch. */
export interface EngineInit {
  readonly method?: string;
  readonly headers?: HeaderMap;
  readonly body?: BodyInit | null;
  /** The fields the caller needs in a success answer; without it any answer is returned as it is. */
  readonly expect?: AnswerShape;
}

const DEFAULT_TIMEOUT_MS = 120_000;

/** Requests an engine path (the part after "/local"); resolves to the parsed answer, rejects with `RequestError`. */
export async function engineRequest(
  path: string,
  init: EngineInit = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
  signal?: AbortSignal,
): Promise<unknown> {
  const { expect, headers, ...rest } = init;
  const sent = await sendTimed(engineUrl(path), { ...rest, headers: engineHeaders(headers) }, timeoutMs, signal);
  switch (sent.kind) {
    case "aborted":
      throw new RequestError(0, "timeout", "本机引擎响应超时");
    case "unreachable":
      throw new RequestError(0, "engine_unreachable", `本机分析引擎未启动（127.0.0.1:${enginePortOf()}）`);
    case "answer": {
      if (!isSuccess(sent.status)) {
        const read = readFailureDetail(sent.body);
        throw new RequestError(
          sent.status,
          read.code ?? `http_${sent.status}`,
          read.message ?? `本机引擎请求失败（HTTP ${sent.status}）`,
          read.detail,
        );
      }
      const refusal = expect === undefined ? null : checkAnswer(sent.status, sent.body, expect);
      if (refusal !== null) throw refusal;
      return sent.body;
    }
  }
}

/** Settings for a JSON POST. */
export function jsonPost(body: unknown): EngineInit {
  return { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

/** An engine job as the engine reports it. */
export interface EngineJob {
  readonly job_id?: string;
  /** "succeeded", "failed" and "cancelled" are final. */
  readonly status: string;
  readonly progress?: number;
  readonly note?: string;
  readonly result?: unknown;
  readonly error?: { readonly code?: string; readonly message?: string } | null;
}

const JOB_INTERVAL_MS = 1_500;
const HIDDEN_SLOWDOWN = 3;

/**
 * Follows an engine job until it ends; resolves to its `result`. A failed
 * request ends the poll with its error.
 */
export async function pollEngineJob(
  jobId: string,
  onUpdate?: (job: EngineJob) => void,
  interval: number = JOB_INTERVAL_MS,
): Promise<unknown> {
  for (;;) {
    // A record without a status could never end the poll, so it is an error.
    const job = (await engineRequest(`/jobs/${jobId}`, { expect: { status: "text" } })) as EngineJob;
    onUpdate?.(job);
    switch (job.status) {
      case "succeeded":
        return job.result;
      case "failed": {
        const error = readCodeAndMessage(job.error);
        throw new RequestError(500, error.code ?? "job_failed", error.message ?? "本机作业失败");
      }
      case "cancelled":
        throw new RequestError(499, "job_cancelled", "本机作业已取消");
    }
    await pause(isPageHidden() ? interval * HIDDEN_SLOWDOWN : interval);
  }
}

const LONG_MS = 300_000;

function form(file: Blob, fileName: string): FormData {
  const data = new FormData();
  data.append("file", file, fileName);
  return data;
}

/** The engine operations of the cards; project, run and artifact ids go into paths unencoded. */
export const EngineApi = {
  project: (pid: string) => engineRequest(`/projects/${pid}`),
  /** A link the browser fetches itself, so it carries the token as a parameter. */
  artifactUrl: (pid: string, aid: string, variant: "full" | "thumb" = "full") =>
    engineUrl(`/projects/${pid}/artifacts/${aid}?variant=${variant}`, { withToken: true }),
  importPackage: (pid: string, file: Blob, fileName: string) =>
    engineRequest(`/projects/${pid}/package`, { method: "POST", body: form(file, fileName) }, LONG_MS),
  cleanDetect: (pid: string, datasetId: string) =>
    engineRequest(`/projects/${pid}/clean/detect`, jsonPost({ dataset_id: datasetId }), LONG_MS),
  cleanPreview: (pid: string, datasetId: string, rules: unknown) =>
    engineRequest(`/projects/${pid}/clean/preview`, jsonPost({ dataset_id: datasetId, rules }), LONG_MS),
  cleanExecute: (pid: string, datasetId: string, rules: unknown, supplement?: unknown) =>
    engineRequest(
      `/projects/${pid}/clean/execute`,
      jsonPost(
        supplement === undefined || supplement === null
          ? { dataset_id: datasetId, rules }
          : { dataset_id: datasetId, rules, supplement },
      ),
    ),
  supplementPlan: (pid: string, body: unknown) =>
    engineRequest(`/projects/${pid}/supplement/plan`, jsonPost(body), LONG_MS),
  imputeOptions: (pid: string, datasetId: string) =>
    engineRequest(`/projects/${pid}/impute/options`, jsonPost({ dataset_id: datasetId }), LONG_MS),
  imputeExecute: (pid: string, body: unknown) => engineRequest(`/projects/${pid}/impute/execute`, jsonPost(body)),
  describe: (pid: string, body: unknown) => engineRequest(`/projects/${pid}/describe`, jsonPost(body)),
  methodCandidates: (pid: string, datasetId: string) =>
    engineRequest(`/projects/${pid}/methods/candidates`, jsonPost({ dataset_id: datasetId }), LONG_MS),
  startRuns: (pid: string, body: unknown) => engineRequest(`/projects/${pid}/runs`, jsonPost(body)),
  runs: (pid: string) => engineRequest(`/projects/${pid}/runs`),
  run: (pid: string, rid: string) => engineRequest(`/projects/${pid}/runs/${rid}`),
  cancelRun: (pid: string, rid: string) => engineRequest(`/projects/${pid}/runs/${rid}/cancel`, { method: "POST" }),
  report: (pid: string, body: unknown) => engineRequest(`/projects/${pid}/report`, jsonPost(body)),
};

import { engineHeaders, enginePortOf, engineUrl, type HeaderMap } from "../runtime/config";
import { checkAnswer, type AnswerShape } from "./answer";
import { RequestError, parseBody, readCodeAndMessage, readFailureDetail } from "./errors";
import {
  JOB_RECORD_SHAPE,
  JOB_TICKET_SHAPE,
  OBJECT_SHAPE,
  type CleanDetection,
  type CleanPreview,
  type EngineJob,
  type EngineJobTicket,
  type EngineProject,
  type ImputeOptions,
  type MethodCandidates,
  type RunList,
  type RunRecord,
  type StartedRuns,
  type SupplementPlan,
} from "./engineAnswers";
import { isPageHidden, isSuccess, pause, sendTimed } from "./http";

export type * from "./engineAnswers";

/** Request settings for the engine, as for a browser fetch. */
export interface EngineInit {
  readonly method?: string;
  readonly headers?: HeaderMap;
  readonly body?: BodyInit | null;
  /** The fields the caller needs in a success answer; without it any answer is returned as it is. */
  readonly expect?: AnswerShape;
}

const DEFAULT_TIMEOUT_MS = 120_000;

/** A failure answer of the engine: its detail's code and message; a detail that is a text is the message. */
function engineFailure(status: number, parsed: unknown): RequestError {
  const read = readFailureDetail(parsed);
  const message = read.message ?? read.text ?? `本机引擎请求失败（HTTP ${status}）`;
  return new RequestError(status, read.code ?? `http_${status}`, message, read.detail);
}

/** Requests an engine path (the part after "/local"); resolves to the parsed answer, rejects with `RequestError`. */
export async function engineRequest(
  path: string,
  init: EngineInit = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
  signal?: AbortSignal,
): Promise<unknown> {
  const { expect, headers, ...rest } = init;
  const request = { ...rest, headers: engineHeaders(headers) };
  const sent = await sendTimed(engineUrl(path), request, timeoutMs, signal, undefined, "engine");
  switch (sent.kind) {
    case "aborted":
      throw new RequestError(0, "timeout", "本机引擎响应超时");
    case "unreachable":
      throw new RequestError(0, "engine_unreachable", `本机分析引擎未启动（127.0.0.1:${enginePortOf()}）`);
    case "answer": {
      if (!isSuccess(sent.status)) throw engineFailure(sent.status, sent.body);
      const refusal = expect === undefined ? null : checkAnswer(sent.status, sent.body, expect);
      if (refusal !== null) throw refusal;
      return sent.body;
    }
  }
}

/** A file the engine serves (an artifact's full variant), as bytes; failures as `RequestError`. */
export async function engineFile(path: string, timeoutMs: number = DEFAULT_TIMEOUT_MS): Promise<Blob> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let response: Response;
  try {
    response = await fetch(engineUrl(path), { headers: engineHeaders(), signal: controller.signal });
    if (!isSuccess(response.status)) {
      throw engineFailure(response.status, parseBody(response.status, await response.text(), "engine"));
    }
    return await response.blob();
  } catch (cause) {
    if (cause instanceof RequestError) throw cause;
    if (controller.signal.aborted) throw new RequestError(0, "timeout", "本机引擎响应超时");
    throw new RequestError(0, "engine_unreachable", `本机分析引擎未启动（127.0.0.1:${enginePortOf()}）`);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * An engine request whose success answer must fit `shape`; a wrong answer
 * rejects with `RequestError` ("invalid_response" or "invalid_json").
 */
export async function engineCall<T>(
  path: string,
  shape: AnswerShape,
  init: EngineInit = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
): Promise<T> {
  return (await engineRequest(path, { ...init, expect: shape }, timeoutMs)) as T;
}

/** Settings for a JSON POST. */
export function jsonPost(body: unknown): EngineInit {
  return { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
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
    const job = await engineCall<EngineJob>(`/jobs/${jobId}`, JOB_RECORD_SHAPE);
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
  project: (pid: string) => engineCall<EngineProject>(`/projects/${pid}`, OBJECT_SHAPE),
  /** An artifact's full file as bytes, for saving it where the page cannot follow a link. */
  artifactFile: (pid: string, aid: string) => engineFile(`/projects/${pid}/artifacts/${aid}?variant=full`),
  /** A link the browser fetches itself, so it carries the token as a parameter. */
  artifactUrl: (pid: string, aid: string, variant: "full" | "thumb" = "full") =>
    engineUrl(`/projects/${pid}/artifacts/${aid}?variant=${variant}`, { withToken: true }),
  importPackage: (pid: string, file: Blob, fileName: string) =>
    engineCall<EngineJobTicket>(
      `/projects/${pid}/package`,
      JOB_TICKET_SHAPE,
      { method: "POST", body: form(file, fileName) },
      LONG_MS,
    ),
  cleanDetect: (pid: string, datasetId: string) =>
    engineCall<CleanDetection>(`/projects/${pid}/clean/detect`, OBJECT_SHAPE, jsonPost({ dataset_id: datasetId }), LONG_MS),
  cleanPreview: (pid: string, datasetId: string, rules: unknown) =>
    engineCall<CleanPreview>(`/projects/${pid}/clean/preview`, OBJECT_SHAPE, jsonPost({ dataset_id: datasetId, rules }), LONG_MS),
  cleanExecute: (pid: string, datasetId: string, rules: unknown, supplement?: unknown) =>
    engineCall<EngineJobTicket>(
      `/projects/${pid}/clean/execute`,
      JOB_TICKET_SHAPE,
      jsonPost(
        supplement === undefined || supplement === null
          ? { dataset_id: datasetId, rules }
          : { dataset_id: datasetId, rules, supplement },
      ),
    ),
  supplementPlan: (pid: string, body: unknown) =>
    engineCall<SupplementPlan>(`/projects/${pid}/supplement/plan`, OBJECT_SHAPE, jsonPost(body), LONG_MS),
  imputeOptions: (pid: string, datasetId: string) =>
    engineCall<ImputeOptions>(`/projects/${pid}/impute/options`, OBJECT_SHAPE, jsonPost({ dataset_id: datasetId }), LONG_MS),
  imputeExecute: (pid: string, body: unknown) =>
    engineCall<EngineJobTicket>(`/projects/${pid}/impute/execute`, JOB_TICKET_SHAPE, jsonPost(body)),
  describe: (pid: string, body: unknown) =>
    engineCall<EngineJobTicket>(`/projects/${pid}/describe`, JOB_TICKET_SHAPE, jsonPost(body)),
  methodCandidates: (pid: string, datasetId: string) =>
    engineCall<MethodCandidates>(
      `/projects/${pid}/methods/candidates`,
      OBJECT_SHAPE,
      jsonPost({ dataset_id: datasetId }),
      LONG_MS,
    ),
  startRuns: (pid: string, body: unknown) =>
    // An answer without run ids still counts: the progress card then follows every run of the project.
    engineCall<StartedRuns>(`/projects/${pid}/runs`, OBJECT_SHAPE, jsonPost(body)),
  runs: (pid: string) => engineCall<RunList>(`/projects/${pid}/runs`, OBJECT_SHAPE),
  run: (pid: string, rid: string) => engineCall<RunRecord>(`/projects/${pid}/runs/${rid}`, OBJECT_SHAPE),
  /** Only success or failure counts; the answer itself is not read. */
  cancelRun: async (pid: string, rid: string): Promise<void> => {
    await engineRequest(`/projects/${pid}/runs/${rid}/cancel`, { method: "POST" });
  },
  report: (pid: string, body: unknown) =>
    engineCall<EngineJobTicket>(`/projects/${pid}/report`, JOB_TICKET_SHAPE, jsonPost(body)),
};

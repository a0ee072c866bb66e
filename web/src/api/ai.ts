import {
  PLATFORM_API_BASE,
  RuntimeConfig,
  aiJobsEnabled,
  isAbsoluteHttpUrl,
  type HeaderMap,
} from "../runtime/config";
import { ANY_OBJECT, checkAnswer, type AnswerShape } from "./answer";
import { engineRequest, jsonPost } from "./engine";
import { RequestError, errorFromResponse, parseBody, readCodeAndMessage } from "./errors";
import { isPageHidden, isSuccess, onAbort, pause } from "./http";
import { platformHeaders, platformRequest } from "./platform";
import { amountOrNull, asFiniteNumber, asObject, isPlainObject, textOrNull } from "../values";

/** What the engine's relay is asked to run. */
export type AiJobKind = "chat" | "method_proposal";

/** Progress of a relayed call. */
export interface AiProgress {
  /** Whole seconds since the call was accepted, or the engine's own count if larger. */
  readonly elapsedS: number;
  /** The relay job's status. */
  readonly status: string;
  readonly jobId: string;
}

export interface AiCallOptions {
  /** The platform call's own time-out; default 300 s. */
  readonly timeoutMs?: number;
  /** Called on every relay poll; never on a direct call. */
  readonly onProgress?: (progress: AiProgress) => void;
  readonly signal?: AbortSignal;
  readonly headers?: HeaderMap;
  readonly body?: unknown;
  /** The fields the caller needs in the platform's success answer. */
  readonly expect?: AnswerShape;
}

/** A relay job as the engine reports it. */
interface RelayJobState {
  /** "done", "error", or anything else while running. */
  readonly status: string;
  readonly elapsed_s?: unknown;
  readonly http_status?: unknown;
  readonly result?: unknown;
  readonly error?: unknown;
}

const DEFAULT_AI_TIMEOUT_MS = 300_000;
const RELAY_GRACE_MS = 30_000;
const RELAY_POLL_MS = 1_500;
const RELAY_HIDDEN_POLL_MS = 3_000;
const MIN_RELAY_TIMEOUT_S = 30;
const SUBMIT_TIMEOUT_MS = 15_000;
const STATUS_TIMEOUT_MS = 15_000;
const CANCEL_TIMEOUT_MS = 10_000;
const MAX_STATUS_FAILURES = 3;

// Page-wide: the warning about a refusing engine is written once per page load.
let relayWarningWritten = false;

// A function, so that checks after an await are not narrowed away by earlier ones.
const aborted = (signal: AbortSignal | undefined) => signal?.aborted === true;
const cancelledByCaller = () => new RequestError(0, "timeout", "请求已取消");
const timedOut = () => new RequestError(0, "timeout", "请求超时");

function warnOnce(error: unknown): void {
  if (relayWarningWritten) return;
  relayWarningWritten = true;
  const reason = error instanceof RequestError ? `${error.code} HTTP ${error.status}` : String(error);
  console.warn(`[aiJobs] 引擎代跑不可用（${reason}），本次及后续改为直连平台`);
}

/** The job id of the engine's answer to a submission. */
function acceptedJobId(answer: unknown): string {
  const jobId = member(answer, "job_id");
  if (typeof jobId !== "string" || jobId === "") throw new RequestError(0, "bad_job", "引擎未返回 job_id");
  return jobId;
}

/** The platform's answer inside a finished job; a body that was not JSON comes as {raw} alone. */
function platformAnswer(status: number, result: unknown): unknown {
  if (isPlainObject(result)) {
    const members = Object.keys(result);
    const raw = result.raw;
    if (members.length === 1 && members[0] === "raw" && typeof raw === "string") return parseBody(status, raw);
  }
  return result;
}

function finishedAnswer(state: RelayJobState, expect: AnswerShape | undefined): unknown {
  const status = asFiniteNumber(state.http_status) ?? 0;
  const answer = platformAnswer(status, state.result);
  if (!isSuccess(status)) throw errorFromResponse(status, answer);
  const refusal = expect === undefined ? null : checkAnswer(status, answer, expect);
  if (refusal !== null) throw refusal;
  return answer;
}

function jobError(error: unknown): RequestError {
  const read = readCodeAndMessage(error);
  if (read.code === "timeout") return timedOut();
  return new RequestError(0, read.code ?? "network_error", read.message ?? "网络不可达");
}

/** Follows an accepted relay job to its end; every failure from here on is final. */
async function followRelayJob(jobId: string, timeoutMs: number, options: AiCallOptions): Promise<unknown> {
  const { signal, onProgress, expect } = options;
  const jobPath = `/ai/jobs/${encodeURIComponent(jobId)}`;
  const start = Date.now();
  const deadline = start + timeoutMs + RELAY_GRACE_MS;

  // Every path that cancels also ends the loop, so a job is cancelled at most once.
  const cancelJob = () => {
    engineRequest(jobPath, { method: "DELETE" }, CANCEL_TIMEOUT_MS).catch(() => {});
  };
  // Also fires at once when the caller aborted while the job was being submitted.
  const stopListening = onAbort(signal, cancelJob);

  try {
    let failures = 0;
    for (;;) {
      if (aborted(signal)) throw cancelledByCaller();

      let state: RelayJobState;
      try {
        state = (await engineRequest(jobPath, { expect: { status: "text" } }, STATUS_TIMEOUT_MS, signal)) as RelayJobState;
        failures = 0;
      } catch (error) {
        if (aborted(signal)) throw cancelledByCaller();
        if (error instanceof RequestError && error.status === 404) {
          throw new RequestError(0, "job_lost", "本机引擎已重启，AI 请求结果丢失，请重试");
        }
        failures += 1;
        if (failures >= MAX_STATUS_FAILURES) {
          // The job may still be running; stop it so that a retry is not charged twice.
          cancelJob();
          throw error;
        }
        await pause(RELAY_POLL_MS, signal);
        continue;
      }

      const elapsedS = Math.max(
        Math.round((Date.now() - start) / 1000),
        Math.round(asFiniteNumber(state.elapsed_s) ?? 0),
      );
      try {
        onProgress?.({ elapsedS, status: state.status, jobId });
      } catch {
        // A failing progress display must not abandon a running, paid job.
      }

      if (state.status === "done") return finishedAnswer(state, expect);
      if (state.status === "error") throw jobError(state.error);
      if (Date.now() > deadline) {
        cancelJob();
        throw timedOut();
      }
      await pause(isPageHidden() ? RELAY_HIDDEN_POLL_MS : RELAY_POLL_MS, signal);
    }
  } finally {
    stopListening();
  }
}

type RelayOutcome = { readonly accepted: false } | { readonly accepted: true; readonly answer: unknown };

/** Offers the call to the engine's relay; a refused submission is no error, the call then goes direct. */
async function relayThroughEngine(kind: AiJobKind, path: string, options: AiCallOptions): Promise<RelayOutcome> {
  const timeoutMs = options.timeoutMs ?? DEFAULT_AI_TIMEOUT_MS;
  const hasBody = options.body !== undefined && options.body !== null;
  const { platformBase } = RuntimeConfig;
  const job = {
    kind,
    // The engine needs an absolute base; outside the shell the page's is relative.
    platform_base: isAbsoluteHttpUrl(platformBase) ? platformBase : PLATFORM_API_BASE,
    path,
    headers: platformHeaders(options.headers, { auth: true, json: hasBody }),
    body: hasBody ? options.body : null,
    timeout_s: Math.max(MIN_RELAY_TIMEOUT_S, Math.ceil(timeoutMs / 1000)),
  };

  let jobId: string;
  try {
    // Not tied to the caller's signal: an aborted submission could leave a job we cannot name.
    jobId = acceptedJobId(await engineRequest("/ai/jobs", jsonPost(job), SUBMIT_TIMEOUT_MS));
  } catch (error) {
    if (aborted(options.signal)) throw cancelledByCaller();
    warnOnce(error);
    return { accepted: false };
  }
  return { accepted: true, answer: await followRelayJob(jobId, timeoutMs, options) };
}

/**
 * Every AI call of the page: offered to the engine's relay first, sent to the
 * platform directly only when the relay is off or the engine refuses the job.
 */
export async function callPlatformAi(kind: AiJobKind, path: string, options: AiCallOptions = {}): Promise<unknown> {
  if (aborted(options.signal)) throw cancelledByCaller();
  if (aiJobsEnabled()) {
    const relayed = await relayThroughEngine(kind, path, options);
    if (relayed.accepted) return relayed.answer;
  }
  return platformRequest(path, {
    method: "POST",
    headers: options.headers,
    body: options.body,
    timeoutMs: options.timeoutMs,
    signal: options.signal,
    expect: options.expect,
  });
}

/** One message of a chat completion. */
export interface CompletionMessage {
  readonly role: "system" | "user" | "assistant";
  readonly content: string;
}

export type DatasetCompliance = "open" | "controlled";

export interface ChatOptions {
  /** Default 300 s. */
  readonly timeoutMs?: number;
  readonly onProgress?: (progress: AiProgress) => void;
  readonly signal?: AbortSignal;
  /** Default "open". */
  readonly compliance?: DatasetCompliance;
  readonly maxTokens?: number;
}

export interface ChatResult {
  readonly text: string;
  readonly usage: Readonly<Record<string, unknown>> | null;
  readonly chargedCny: number | null;
  readonly ledgerId: string | null;
  readonly requestId: string | null;
  readonly finishReason: string | null;
  readonly reasoningTokens: number | null;
}

export const APP_KIND = "data_analysis_desktop";

// Page-wide count of chat calls, part of every call id.
let callCounter = 0;

function makeCallId(agentId: string): string {
  callCounter += 1;
  return `${agentId}-${Date.now().toString(36)}-${callCounter}`;
}

function member(value: unknown, key: string | number): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

/** Reads the chat result from the platform's answer; a missing billing block counts as empty. */
export function readChatAnswer(answer: unknown): ChatResult {
  const firstChoice = member(member(answer, "choices"), 0);
  const usage = asObject(member(answer, "usage"));
  const billing = member(answer, "quillmoor_billing");
  return {
    text: textOrNull(member(member(firstChoice, "message"), "content")) ?? "",
    usage,
    chargedCny: amountOrNull(member(billing, "charged_cny")),
    ledgerId: textOrNull(member(billing, "usage_ledger_id")),
    requestId: textOrNull(member(billing, "request_id")),
    finishReason: textOrNull(member(firstChoice, "finish_reason")),
    reasoningTokens: asFiniteNumber(member(member(usage, "completion_tokens_details"), "reasoning_tokens")),
  };
}

/** A chat completion on the platform with the desktop headers. */
export async function chatCompletion(
  agentId: string,
  model: string,
  messages: readonly CompletionMessage[],
  options: ChatOptions = {},
): Promise<ChatResult> {
  const headers = {
    "X-Desktop-App-Kind": APP_KIND,
    "X-Desktop-Agent-Id": agentId,
    "X-Desktop-App-Version": RuntimeConfig.version,
    "X-Desktop-Dataset-Compliance": options.compliance ?? "open",
    "X-Desktop-Call-Id": makeCallId(agentId),
  };
  const body =
    options.maxTokens === undefined ? { model, messages } : { model, messages, max_tokens: options.maxTokens };
  const answer = await callPlatformAi("chat", "/ai/v1/chat/completions", {
    timeoutMs: options.timeoutMs ?? DEFAULT_AI_TIMEOUT_MS,
    onProgress: options.onProgress,
    signal: options.signal,
    headers,
    body,
    // Missing members are tolerated, but a body that is not JSON at all is no completion.
    expect: ANY_OBJECT,
  });
  return readChatAnswer(answer);
}

export interface ProposeOptions {
  readonly onProgress?: (progress: AiProgress) => void;
  readonly signal?: AbortSignal;
}

const PROPOSAL_TIMEOUT_MS = 480_000;

/** Asks the platform's method-proposal endpoint; resolves to its answer. */
export function proposeMethods(
  body: Readonly<Record<string, unknown>>,
  options: ProposeOptions = {},
): Promise<unknown> {
  return callPlatformAi("method_proposal", "/research/desktop/ai/method-proposal", {
    timeoutMs: PROPOSAL_TIMEOUT_MS,
    onProgress: options.onProgress,
    signal: options.signal,
    body: { app_version: RuntimeConfig.version, ...body },
    expect: ANY_OBJECT,
  });
}

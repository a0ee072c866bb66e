import { asObject, nonEmptyText } from "../values";
import { TopUpEvents } from "./topup";

/** The one error of platform and engine calls. */
export class RequestError extends Error {
  /** HTTP status of the answer; 0 when no answer arrived. */
  readonly status: number;
  /** Machine-readable code. */
  readonly code: string;
  /** The answer's `detail` member as received, for callers that read further fields. */
  readonly detail: unknown;

  constructor(status: number, code: string, message: string, detail?: unknown) {
    super(message);
    this.name = "RequestError";
    this.status = status;
    this.code = code;
    this.detail = detail;
  }
}

/** What `parseBody` makes of a body that is not JSON. */
export interface NonJsonAnswer {
  readonly detail: { readonly code: "invalid_json"; readonly message: string };
}

// Remembers the stand-ins made here, so that real data of the same shape is never mistaken for one.
const nonJsonAnswers = new WeakSet<object>();

/** True for the stand-in that `parseBody` returns for a body that is not JSON. */
export function isNonJsonAnswer(value: unknown): value is NonJsonAnswer {
  return typeof value === "object" && value !== null && nonJsonAnswers.has(value);
}

/** Who gave an answer: the remote platform or the engine on this machine, each named in its failures. */
export type Answerer = "platform" | "engine";

/** The parsed body: null when empty, the JSON value, or a `NonJsonAnswer` in the words for `from`. */
export function parseBody(status: number, text: string, from: Answerer = "platform"): unknown {
  if (text === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    const answer: NonJsonAnswer = {
      detail: { code: "invalid_json", message: describeNonJson(status, text, from) },
    };
    nonJsonAnswers.add(answer);
    return answer;
  }
}

const SUMMARY_LENGTH = 120;
const TITLE = /<title>([^<]{1,120})<\/title>/i;

function summarize(text: string): string {
  const title = TITLE.exec(text)?.[1]?.trim() ?? "";
  if (title !== "") return title;
  const flat = text.replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim();
  return Array.from(flat).slice(0, SUMMARY_LENGTH).join("");
}

/** The user's text for an answer of `from` whose body is not JSON. */
export function describeNonJson(status: number, text: string, from: Answerer = "platform"): string {
  const summary = summarize(text);
  const suffix = summary === "" ? "" : ` · ${summary}`;
  if (from === "engine") {
    // The engine runs on this machine: its failure is the user's to look into, not a server's to wait out.
    if (status >= 500) return `本机引擎内部错误（HTTP ${status}${suffix}），请查看引擎日志后重试`;
    return `本机引擎的回答不是 JSON（HTTP ${status}${suffix}）`;
  }
  if (status === 502 || status === 503 || status === 504) {
    return `平台暂时不可用（HTTP ${status}${suffix}），可能正在部署或重启，请稍后点重试`;
  }
  if (status >= 500) return `平台内部错误（HTTP ${status}${suffix}），请稍后重试`;
  return `响应不是 JSON（HTTP ${status}${suffix}）`;
}

/** The `detail` member of a failure answer and what can be read from it. */
export interface FailureDetail {
  readonly detail: unknown;
  /** `detail.code` as text, when `detail` is an object that has one. */
  readonly code: string | null;
  /** `detail.message` as text, when `detail` is an object that has one. */
  readonly message: string | null;
  /** `detail` itself, when it is a text. */
  readonly text: string | null;
}

function memberText(record: Record<string, unknown>, key: string): string | null {
  const value = record[key];
  if (value === undefined || value === null) return null;
  const text = String(value);
  return text === "" ? null : text;
}

/** `code` and `message` of an error record, each as text or null; anything not an object has neither. */
export function readCodeAndMessage(value: unknown): { code: string | null; message: string | null } {
  const record = asObject(value);
  if (record === null) return { code: null, message: null };
  return { code: memberText(record, "code"), message: memberText(record, "message") };
}

export function readFailureDetail(parsed: unknown): FailureDetail {
  const detail = asObject(parsed)?.detail;
  const text = nonEmptyText(detail);
  return { detail, ...readCodeAndMessage(detail), text };
}

/** The error for a platform failure answer; raises the top-up event for a 402 balance code. */
export function errorFromResponse(status: number, parsed: unknown): RequestError {
  const read = readFailureDetail(parsed);
  const code = read.code ?? `http_${status}`;
  const message = read.message ?? read.text ?? `请求失败（HTTP ${status}）`;
  TopUpEvents.emit(status, code, message);
  return new RequestError(status, code, message, read.detail);
}

/** The one-line text shown for any error. */
export function errorText(error: unknown): string {
  if (error instanceof RequestError) return `${error.message}（${error.code}）`;
  if (error instanceof Error) return error.message;
  return String(error);
}

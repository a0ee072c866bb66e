import { RuntimeConfig, withHeader, type HeaderMap } from "../runtime/config";
import { ANY_OBJECT, checkAnswer, type AnswerShape } from "./answer";
import { RequestError, errorFromResponse } from "./errors";
import { isSuccess, sendTimed, type Sent } from "./http";
import { askAgainIfDeclined, proxyLoginSettled, unlessProxyLoginDeclined } from "./proxyLogin";
import { SessionExpiry } from "./sessionExpiry";
import { getToken, type SessionUser } from "./session";

export interface PlatformHeaderFlags {
  /** Adds "Content-Type: application/json". */
  readonly json?: boolean;
  /** Adds the stored bearer token unless false. */
  readonly auth?: boolean;
}

/** A copy of `headers` with the JSON content type and the user's bearer token as asked. */
export function platformHeaders(headers: HeaderMap = {}, flags: PlatformHeaderFlags = {}): Record<string, string> {
  let result: Record<string, string> = { ...headers };
  if (flags.json === true) result = withHeader(result, "Content-Type", "application/json");
  const token = flags.auth === false ? null : getToken();
  if (token !== null) result = withHeader(result, "Authorization", `Bearer ${token}`);
  return result;
}

export interface PlatformRequestOptions {
  readonly method?: string;
  /** A JSON value, or a multipart form; undefined and null send no body. */
  readonly body?: unknown;
  readonly headers?: HeaderMap;
  /** Sends the bearer token unless false. */
  readonly auth?: boolean;
  /** Covers the wait for the answer's status and headers; default 120 s. */
  readonly timeoutMs?: number;
  readonly signal?: AbortSignal;
  /** The fields the caller needs in a success answer; without it any answer is returned as it is. */
  readonly expect?: AnswerShape;
}

const DEFAULT_TIMEOUT_MS = 120_000;

/** A request that a browser sends only after a CORS preflight: any header of ours, or another method than GET. */
function needsPreflight(init: RequestInit): boolean {
  return (init.method ?? "GET") !== "GET" || Object.keys(init.headers ?? {}).length > 0;
}

/**
 * Sends `url` with `init`, timed out after `timeoutMs` unless the shell holds
 * it for the user's proxy login; its outcome is the proxy's refusal when the
 * user declines the login.
 */
function sendThroughTheProxy(url: string, init: RequestInit, timeoutMs: number, signal?: AbortSignal): Promise<Sent> {
  // Settled once the shell holds the request for the user's answer: then it is no longer timed out.
  let letGo = (): void => {};
  const heldByTheShell = new Promise<void>((resolve) => (letGo = resolve));
  return unlessProxyLoginDeclined(sendTimed(url, init, timeoutMs, signal, heldByTheShell), letGo);
}

/** A simple request (no preflight, no credentials) to the platform; true once it has an answer. */
async function reachThePlatformSimply(timeoutMs: number, signal?: AbortSignal): Promise<boolean> {
  const init: RequestInit = { mode: "no-cors", credentials: "omit", cache: "no-store" };
  const sent = await sendThroughTheProxy(`${RuntimeConfig.platformBase}/auth/privacy-consent`, init, timeoutMs, signal);
  return sent.kind === "answer";
}

/** Requests `platformBase` + `path`; resolves to the parsed answer, rejects with `RequestError`. */
export async function platformRequest(path: string, options: PlatformRequestOptions = {}): Promise<unknown> {
  const { body } = options;
  const hasBody = body !== undefined && body !== null;
  // The token this request carries, so that a 401 can be laid to it.
  const sentToken = options.auth === false ? null : getToken();
  const isForm = body instanceof FormData;
  const init: RequestInit = {
    method: options.method ?? "GET",
    headers: platformHeaders(options.headers, { auth: options.auth, json: hasBody && !isForm }),
  };
  if (hasBody) init.body = isForm ? body : JSON.stringify(body);

  const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  // The proxy on the way has no login the user gave: the user is asked again first.
  const asking = askAgainIfDeclined();
  if (asking !== null) await asking;
  const settling = needsPreflight(init) ? proxyLoginSettled(() => reachThePlatformSimply(timeoutMs, options.signal)) : null;
  if (settling !== null) await settling;
  const sent = await sendThroughTheProxy(`${RuntimeConfig.platformBase}${path}`, init, timeoutMs, options.signal);
  switch (sent.kind) {
    case "aborted":
      throw new RequestError(0, "timeout", "请求超时");
    case "unreachable":
      throw new RequestError(0, "network_error", "网络不可达");
    case "answer": {
      if (!isSuccess(sent.status)) {
        const error = errorFromResponse(sent.status, sent.body);
        if (sent.status === 401 && sentToken !== null) SessionExpiry.expire(sentToken, error.code, error.message);
        throw error;
      }
      const refusal = options.expect === undefined ? null : checkAnswer(sent.status, sent.body, options.expect);
      if (refusal !== null) throw refusal;
      return sent.body;
    }
  }
}

const HEX_DIGITS = 32;
const MAX_KEY_LENGTH = 64;

function randomHex(): string {
  const cryptoApi = globalThis.crypto as Crypto | undefined;
  if (typeof cryptoApi?.randomUUID === "function") return cryptoApi.randomUUID().replace(/-/g, "");
  // Without UUIDs, still 32 hexadecimal digits, so every key has the same form.
  const bytes = new Uint8Array(HEX_DIGITS / 2);
  if (typeof cryptoApi?.getRandomValues === "function") cryptoApi.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** A fresh key for a request that the platform must not carry out twice: prefix, "-", 32 hex digits. */
export function makeIdempotencyKey(prefix: string): string {
  return `${prefix}-${randomHex()}`.slice(0, MAX_KEY_LENGTH).padEnd(HEX_DIGITS, "0");
}

export interface PrivacyPolicy {
  readonly policy_hash: string;
  readonly version_label: string;
}

export interface LoginAnswer {
  readonly token: string;
  readonly user: SessionUser;
}

export interface Balance {
  /** Yuan. */
  readonly amount: number;
  readonly currency?: string;
  readonly plan?: string;
}

/** The price sheet; read field by field by its users. */
export type PriceSheet = Readonly<Record<string, unknown>>;

export const AuthApi = {
  /** The current privacy policy; asked without the token. */
  async privacyPolicy(): Promise<PrivacyPolicy> {
    const answer = await platformRequest("/auth/privacy-consent", {
      auth: false,
      expect: { policy_hash: "text", version_label: "text" },
    });
    return answer as PrivacyPolicy;
  },

  /** Signs in; with a policy hash the request also states the consent to that policy. */
  async login(email: string, password: string, policyHash: string | null): Promise<LoginAnswer> {
    const body =
      policyHash === null
        ? { email, password }
        : { email, password, privacy_policy_hash: policyHash, privacy_consent_accepted: true };
    const answer = await platformRequest("/auth/login", {
      method: "POST",
      body,
      auth: false,
      expect: { token: "text", user: "object" },
    });
    return answer as LoginAnswer;
  },
};

export const PricingApi = {
  async balance(): Promise<Balance> {
    return (await platformRequest("/billing/balance", { expect: { amount: "number" } })) as Balance;
  },

  async sheet(): Promise<PriceSheet> {
    return (await platformRequest("/pricing/sheet", { expect: ANY_OBJECT })) as PriceSheet;
  },
};

import { vi } from "vitest";

/** A request as the fake fetch saw it. */
export interface SentRequest {
  readonly method: string;
  readonly url: string;
  readonly headers: Readonly<Record<string, string>>;
  readonly body: unknown;
  /** The body parsed as JSON when it was a JSON text, else undefined. */
  readonly json: unknown;
}

/** An answer (with the file type of its body, if any), a refused connection, or a request that never gets an answer. */
export type Reply = { readonly status: number; readonly body: string; readonly type?: string } | "network-down" | "hang";

export const json = (status: number, value: unknown): Reply => ({ status, body: JSON.stringify(value) });
export const text = (status: number, body: string): Reply => ({ status, body });
/** A file answer of the given type. */
export const file = (body: string, type: string): Reply => ({ status: 200, body, type });

export type Route = (request: SentRequest) => Reply | Promise<Reply>;

/** An answer held back until the test releases it. */
export function heldReply(): { readonly reply: Promise<Reply>; readonly release: (reply: Reply) => void } {
  let release: (reply: Reply) => void = () => {};
  const reply = new Promise<Reply>((resolve) => (release = resolve));
  return { reply, release };
}

/** How routes and tests name a request: "METHOD url". */
export const requestKey = ({ method, url }: Pick<SentRequest, "method" | "url">): string => `${method} ${url}`;

/** The requests sent as `key` ("METHOD url"), in order. */
export const requestsTo = (sent: readonly SentRequest[], key: string): SentRequest[] => sent.filter((request) => requestKey(request) === key);

function parsedJson(body: unknown): unknown {
  if (typeof body !== "string") return undefined;
  try {
    return JSON.parse(body) as unknown;
  } catch {
    return undefined;
  }
}

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

/**
 * Replaces the global fetch; returns the list of requests it receives. The
 * answers are bare status-and-text objects, so no stream machinery runs
 * under fake timers.
 */
export function installFetch(route: Route): SentRequest[] {
  const requests: SentRequest[] = [];
  const fake = (url: string, init: RequestInit = {}): Promise<Response> => {
    const headers = { ...(init.headers as Record<string, string> | undefined) };
    const request: SentRequest = {
      method: init.method ?? "GET",
      url,
      headers,
      body: init.body,
      json: parsedJson(init.body),
    };
    requests.push(request);
    const signal = init.signal ?? undefined;
    return new Promise<Response>((resolve, reject) => {
      if (signal?.aborted === true) return reject(abortError());
      signal?.addEventListener("abort", () => reject(abortError()), { once: true });
      void Promise.resolve(route(request)).then((reply) => {
        if (reply === "hang") return;
        if (reply === "network-down") return reject(new TypeError("Failed to fetch"));
        resolve({ status: reply.status, text: async () => reply.body, blob: async () => new Blob([reply.body], { type: reply.type ?? "" }) } as Response);
      });
    });
  };
  vi.stubGlobal("fetch", vi.fn(fake));
  return requests;
}

/**
 * Routes by "METHOD url". A list of replies is given out in order and its
 * last one repeats; a request without a route finds no server.
 */
export function routes(table: Readonly<Record<string, Reply | readonly Reply[]>>): (request: SentRequest) => Reply {
  const served = new Map<string, number>();
  return (request) => {
    const key = requestKey(request);
    const entry = table[key];
    if (entry === undefined) return "network-down";
    if (!Array.isArray(entry)) return entry as Reply;
    const index = served.get(key) ?? 0;
    served.set(key, index + 1);
    return entry[Math.min(index, entry.length - 1)] as Reply;
  };
}

export interface Watched<T> {
  readonly state: () => "pending" | "resolved" | "rejected";
  readonly value: () => T;
  readonly error: () => unknown;
}

/** Watches a promise without letting its rejection go unhandled. */
export function watch<T>(promise: Promise<T>): Watched<T> {
  let state: ReturnType<Watched<T>["state"]> = "pending";
  let value: T | undefined;
  let error: unknown;
  promise.then(
    (result) => {
      state = "resolved";
      value = result;
    },
    (reason: unknown) => {
      state = "rejected";
      error = reason;
    },
  );
  return { state: () => state, value: () => value as T, error: () => error };
}

/** Defines a page global for one test; returns the function that removes it. */
export function definePageGlobal(name: string, value: unknown): () => void {
  Object.defineProperty(window, name, { value, configurable: true, writable: false });
  return () => {
    Reflect.deleteProperty(window, name);
  };
}

/** Makes the page count as hidden or shown. */
export function setPageHidden(hidden: boolean): () => void {
  const spy = vi.spyOn(document, "visibilityState", "get").mockReturnValue(hidden ? "hidden" : "visible");
  return () => spy.mockRestore();
}

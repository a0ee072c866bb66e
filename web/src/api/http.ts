import { parseBody, type Answerer } from "./errors";

/** How a request ended, before any client gives it its own texts. */
export type Sent =
  | { readonly kind: "answer"; readonly status: number; readonly body: unknown }
  | { readonly kind: "aborted" }
  | { readonly kind: "unreachable"; readonly cause: unknown };

/**
 * Runs `action` once when `signal` aborts, at once if it already has.
 * Returns the function that stops listening.
 */
export function onAbort(signal: AbortSignal | undefined, action: () => void): () => void {
  if (signal === undefined) return () => {};
  if (signal.aborted) {
    action();
    return () => {};
  }
  signal.addEventListener("abort", action, { once: true });
  return () => signal.removeEventListener("abort", action);
}

/** Resolves after `ms`, or as soon as `signal` aborts. */
export function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const stop = onAbort(signal, () => {
      clearTimeout(timer);
      resolve();
    });
    const timer = setTimeout(() => {
      stop();
      resolve();
    }, ms);
  });
}

/** True while the page is not shown (window minimised or covered). */
export function isPageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/**
 * Fetches `url` with a time-out that covers the wait for the status and
 * headers (not the body) and with the caller's abort signal, then reads and
 * parses the body, a body that is not JSON in the words for `from`. Never
 * rejects. Once `letGo` settles, neither the time-out nor the signal aborts the
 * request any more: it runs to its end unwatched.
 */
export async function sendTimed(
  url: string,
  init: RequestInit,
  timeoutMs: number,
  signal?: AbortSignal,
  letGo?: Promise<void>,
  from: Answerer = "platform",
): Promise<Sent> {
  // An abort that came before the request would otherwise go unnoticed.
  if (signal?.aborted === true) return { kind: "aborted" };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  const stopFollowing = onAbort(signal, () => controller.abort());
  void letGo?.then(() => {
    clearTimeout(timer);
    stopFollowing();
  });
  try {
    let response: Response;
    try {
      response = await fetch(url, { ...init, signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
    const text = await response.text();
    return { kind: "answer", status: response.status, body: parseBody(response.status, text, from) };
  } catch (cause) {
    return controller.signal.aborted ? { kind: "aborted" } : { kind: "unreachable", cause };
  } finally {
    stopFollowing();
  }
}

/** True for a status from 200 to 299. */
export function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

/**
 * A fetch that serves one package the way a flaky proxy would: each request
 * takes the next scripted step (an honest answer is the default once the
 * script is used up). Answers are real `Response`s with streamed bodies, so
 * the reader under test meets chunks, stalls and early ends as in a page.
 */

/** What one request meets. */
export type Step =
  | "network-down"
  | {
      /** Status to answer with; by default 206 for a range request, else 200. */
      readonly status?: number;
      /** Serve from the first byte even when a range was asked for (with status 200 by default). */
      readonly ignoreRange?: boolean;
      /** Stop after this many body bytes. */
      readonly cutAfter?: number;
      /** What follows the cut: the stream ends, stalls for good, or fails. Default "end". */
      readonly then?: "end" | "stall" | "error";
      /** Extra headers, or null to drop a header the default answer has. */
      readonly headers?: Readonly<Record<string, string | null>>;
      /** A body in place of the package bytes (for failure answers). */
      readonly body?: string;
      /** Send more bytes than the package holds. */
      readonly extraBytes?: number;
    };

export interface SeenRequest {
  readonly url: string;
  readonly headers: Readonly<Record<string, string>>;
}

const CHUNK = 1024;

/** `n` bytes counting up modulo 251, so that a misplaced slice shows. */
export function packageBytes(n: number): Uint8Array<ArrayBuffer> {
  return Uint8Array.from({ length: n }, (_, i) => i % 251);
}

function rangeStart(headers: Readonly<Record<string, string>>): number | null {
  const range = Object.entries(headers).find(([name]) => name.toLowerCase() === "range")?.[1];
  const match = /^bytes=(\d+)-$/.exec(range ?? "");
  return match === null ? null : Number(match[1]);
}

function streamOf(bytes: Uint8Array, then: "end" | "stall" | "error"): ReadableStream<Uint8Array> {
  let offset = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (offset < bytes.length) {
        controller.enqueue(bytes.slice(offset, offset + CHUNK));
        offset += CHUNK;
        return;
      }
      if (then === "end") controller.close();
      else if (then === "error") controller.error(new TypeError("network connection was lost"));
      // "stall": never enqueue nor close; the reader has to give up.
      else return new Promise<void>(() => {});
    },
  });
}

/**
 * A body served as a byte stream, the way a page's fetch serves it: a reader
 * may hand it a buffer of its own to fill. `intoReaderBuffer` records, for
 * each piece served, whether it went into such a buffer.
 */
function byteStreamOf(bytes: Uint8Array, then: "end" | "stall" | "error", intoReaderBuffer: boolean[]): ReadableStream<Uint8Array> {
  let offset = 0;
  return new ReadableStream({
    type: "bytes",
    pull(controller) {
      const request = controller.byobRequest;
      if (offset < bytes.length) {
        const piece = bytes.subarray(offset, offset + CHUNK);
        intoReaderBuffer.push(request !== null);
        if (request === null || request.view === null) {
          controller.enqueue(piece.slice());
          offset += piece.length;
          return;
        }
        const view = new Uint8Array(request.view.buffer, request.view.byteOffset, request.view.byteLength);
        const served = Math.min(view.length, piece.length);
        view.set(piece.subarray(0, served));
        request.respond(served);
        offset += served;
        return;
      }
      if (then === "end") {
        controller.close();
        request?.respond(0);
      } else if (then === "error") controller.error(new TypeError("network connection was lost"));
      else return new Promise<void>(() => {});
    },
  });
}

export interface PackageFetchOptions {
  /** Serve bodies as byte streams, as a page's fetch does. */
  readonly byteStream?: boolean;
}

/** A fetch serving `content` through `steps`; `seen` lists the requests it got. */
export function packageFetch(
  content: Uint8Array,
  steps: readonly Step[] = [],
  disposition?: string,
  options: PackageFetchOptions = {},
) {
  const seen: SeenRequest[] = [];
  const intoReaderBuffer: boolean[] = [];
  const script = [...steps];
  const fetchFn = async (url: string, init: RequestInit): Promise<Response> => {
    const headers = { ...(init.headers as Record<string, string>) };
    seen.push({ url, headers });
    const step = script.shift() ?? {};
    if (step === "network-down") throw new TypeError("Failed to fetch");
    const asked = rangeStart(headers);
    const start = asked !== null && step.ignoreRange !== true ? asked : 0;
    const partial = start > 0 || (asked !== null && step.ignoreRange !== true);
    let body = content.slice(start);
    if (step.extraBytes !== undefined) body = Uint8Array.from([...body, ...packageBytes(step.extraBytes)]);
    const status = step.status ?? (partial ? 206 : 200);
    const answerHeaders = new Headers();
    if (disposition !== undefined) answerHeaders.set("content-disposition", disposition);
    if (partial) answerHeaders.set("content-range", `bytes ${start}-${content.length - 1}/${content.length}`);
    else answerHeaders.set("content-length", String(body.length));
    for (const [name, value] of Object.entries(step.headers ?? {})) {
      if (value === null) answerHeaders.delete(name);
      else answerHeaders.set(name, value);
    }
    if (step.body !== undefined) return new Response(step.body, { status, headers: answerHeaders });
    const sent = step.cutAfter === undefined ? body : body.slice(0, step.cutAfter);
    const then = step.cutAfter === undefined ? "end" : (step.then ?? "end");
    const stream = options.byteStream === true ? byteStreamOf(sent, then, intoReaderBuffer) : streamOf(sent, then);
    return new Response(stream, { status, headers: answerHeaders });
  };
  return { fetchFn, seen, intoReaderBuffer };
}

/**
 * Fetching a dataset package inside the page. The platform's content
 * endpoint needs the user's bearer token, which a plain browser download
 * cannot carry, and its proxy may stall or end early, so the page reads the
 * package itself: several attempts, each resuming with a Range request where
 * the last one stopped, every read watched for a stall.
 */
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import { RequestError } from "../../api/errors";
import { isSuccess } from "../../api/http";
import { withHeader, type HeaderMap } from "../../runtime/config";
import { asObject, nonEmptyText, type PlainObject } from "../../values";

/** How long a streamed read may wait for its next chunk. */
export const STALL_TIMEOUT_MS = 20_000;
/** Attempts 0 to 8: the first one and 8 retries. */
const MAX_ATTEMPTS = 9;

/** The download stopped short of (or went past) the size it should have. */
export class DownloadStalledError extends Error {
  readonly received: number;
  readonly expected: number | null;

  constructor(received: number, expected: number | null) {
    super(`下载停滞：已收到 ${received} 字节${expected === null ? "" : ` / ${expected}`}`);
    this.name = "DownloadStalledError";
    this.received = received;
    this.expected = expected;
  }
}

export interface DownloadResult {
  /** The whole package, made of the parts it came in. */
  readonly blob: Blob;
  /** Its lower-case hex SHA-256, hashed as the bytes arrived. */
  readonly sha256: string;
  /** The first Content-Disposition seen, or null. */
  readonly contentDisposition: string | null;
  /** How many times the download stalled or ended short and was resumed. */
  readonly resumed: number;
}

export type DownloadProgress = (received: number, total: number | null) => void;

export type FetchFn = (url: string, init: RequestInit) => Promise<Response>;

/**
 * A failed HTTP answer as a `RequestError`: the platform's `detail` code and
 * message when the body carries them as texts, else "http_{status}" and the
 * generic message (a number or an object would show as "409" or "[object Object]").
 */
export async function errorFromAnswer(answer: Response): Promise<RequestError> {
  let text = "";
  try {
    text = await answer.text();
  } catch {
    // An unreadable body leaves the generic texts.
  }
  let detail: PlainObject | null = null;
  try {
    detail = asObject(asObject(JSON.parse(text) as unknown)?.detail);
  } catch {
    // Not JSON: the generic texts.
  }
  return new RequestError(
    answer.status,
    nonEmptyText(detail?.code) ?? `http_${answer.status}`,
    nonEmptyText(detail?.message) ?? `请求失败（HTTP ${answer.status}）`,
  );
}

/** The lower-case hex SHA-256 of `bytes`, or null when the page cannot compute digests. */
export async function sha256OfBytes(bytes: BufferSource): Promise<string | null> {
  const subtle = (globalThis.crypto as Crypto | undefined)?.subtle;
  if (subtle === undefined) return null;
  try {
    const digest = new Uint8Array(await subtle.digest("SHA-256", bytes));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
  } catch {
    return null;
  }
}

const ENCODED_NAME = /filename\*\s*=\s*UTF-8''([^;]*)/i;
const PLAIN_NAME = /filename\s*=\s*"?([^";]*)/i;

/** The file name a Content-Disposition header gives, preferring its UTF-8 form; else `fallback`. */
export function filenameFromDisposition(header: string | null | undefined, fallback: string): string {
  if (header === null || header === undefined) return fallback;
  const encoded = ENCODED_NAME.exec(header);
  if (encoded !== null) {
    try {
      const name = decodeURIComponent((encoded[1] ?? "").trim());
      if (name !== "") return name;
    } catch {
      // Broken percent-encoding: try the plain form.
    }
  }
  const plain = PLAIN_NAME.exec(header)?.[1]?.trim() ?? "";
  // An empty name could not be saved under.
  return plain === "" ? fallback : plain;
}

/** The size a Content-Range ("bytes 0-9/1234") or, for a 200 answer, Content-Length announces. */
function announcedTotal(answer: Response): number | null {
  const range = /\/(\d+)\s*$/.exec(answer.headers.get("content-range") ?? "");
  if (range !== null) return Number(range[1]);
  if (answer.status !== 200) return null;
  const length = answer.headers.get("content-length");
  return length !== null && /^\d+$/.test(length.trim()) ? Number(length) : null;
}

function reasonOf(cause: unknown): string {
  return cause instanceof Error ? cause.message : String(cause);
}

/** How an answer's body ended: at its end, or cut off (stalled, or the connection failed). */
type ReadOutcome = "ended" | "cut";

const STALLED = Symbol("stalled");

/** Resolves to STALLED once `ms` pass; `clear` stops the timer. */
function stallTimer(ms: number): { promise: Promise<typeof STALLED>; clear: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const promise = new Promise<typeof STALLED>((resolve) => {
    timer = setTimeout(() => resolve(STALLED), ms);
  });
  return { promise, clear: () => clearTimeout(timer) };
}

/** How much one read of a byte stream may bring: the one reusable buffer reads go into. */
const READ_BYTES = 1 << 20;
/** How many bytes the page gathers before it hands them to a part of the package object. */
const PART_BYTES = 1 << 20;

/**
 * The bytes received so far, hashed as they arrive and handed on a part at a
 * time to package objects, whose storage keeps them: the page itself holds
 * at most one part, never the package.
 */
class ReceivedPackage {
  private parts: Blob[] = [];
  private hash = sha256.create();
  /** The part being gathered; a package object copies it when made, so it is filled again. */
  private readonly pending = new Uint8Array(PART_BYTES);
  private filled = 0;
  count = 0;

  append(chunk: Uint8Array, total: number | null): void {
    // Bytes past the size are only counted: they fail the download.
    const kept = total === null ? chunk : chunk.subarray(0, Math.max(0, total - this.count));
    this.count += chunk.byteLength;
    this.hash.update(kept);
    for (let offset = 0; offset < kept.byteLength; ) {
      const taken = Math.min(kept.byteLength - offset, PART_BYTES - this.filled);
      this.pending.set(kept.subarray(offset, offset + taken), this.filled);
      this.filled += taken;
      offset += taken;
      if (this.filled === PART_BYTES) this.handOn();
    }
  }

  /** Starts again from the first byte. */
  restart(): void {
    this.parts = [];
    this.hash = sha256.create();
    this.filled = 0;
    this.count = 0;
  }

  /** The package as one object made of its parts (joined by reference, not copied), and its digest. */
  finish(): { blob: Blob; sha256: string } {
    this.handOn();
    return { blob: new Blob(this.parts), sha256: bytesToHex(this.hash.digest()) };
  }

  private handOn(): void {
    if (this.filled === 0) return;
    this.parts.push(new Blob([this.pending.subarray(0, this.filled)]));
    this.filled = 0;
  }
}

interface ChunkReader {
  read(): Promise<ReadableStreamReadResult<Uint8Array>>;
  cancel(): Promise<void>;
}

/**
 * Reads a body chunk by chunk. A byte stream is read into one buffer of ours
 * again and again, so reading leaves no chunks behind for the collector.
 */
function chunkReader(body: ReadableStream<Uint8Array>): ChunkReader {
  let byob: ReadableStreamBYOBReader;
  try {
    byob = body.getReader({ mode: "byob" });
  } catch {
    const reader = body.getReader();
    return { read: () => reader.read(), cancel: () => reader.cancel() };
  }
  let memory = new ArrayBuffer(READ_BYTES);
  return {
    async read() {
      const next = await byob.read(new Uint8Array(memory));
      // The read hands the buffer back under a new name.
      if (next.value !== undefined) memory = next.value.buffer as ArrayBuffer;
      return next;
    },
    cancel: () => byob.cancel(),
  };
}

/**
 * Fetches `url` into a package object over at most nine attempts, resuming
 * with Range requests, hashing the bytes as they arrive, and checks the final
 * size against the expected one (or the size the first answer announced).
 */
export async function ResumableDownload(
  url: string,
  headers: HeaderMap,
  expectedSize: number | null,
  onProgress?: DownloadProgress,
  fetchFn: FetchFn = (input, init) => fetch(input, init),
): Promise<DownloadResult> {
  const bytes = new ReceivedPackage();
  let total: number | null = expectedSize !== null && expectedSize > 0 ? expectedSize : null;
  let disposition: string | null = null;
  let resumed = 0;
  let complete = false;

  const append = (chunk: Uint8Array) => {
    bytes.append(chunk, total);
    onProgress?.(bytes.count, total);
  };

  // Reads one answer's body. A read that fails is a cut like a stall: without
  // a known total, taking it as the end would pass a truncated package.
  async function readBody(answer: Response, controller: AbortController): Promise<ReadOutcome> {
    if (answer.body === null) {
      append(new Uint8Array(await answer.arrayBuffer()));
      return "ended";
    }
    const reader = chunkReader(answer.body);
    for (;;) {
      const timer = stallTimer(STALL_TIMEOUT_MS);
      const read = reader.read();
      let next: ReadableStreamReadResult<Uint8Array> | typeof STALLED;
      try {
        next = await Promise.race([read, timer.promise]);
      } catch {
        return "cut";
      } finally {
        timer.clear();
      }
      if (next === STALLED) {
        read.catch(() => {});
        controller.abort();
        await reader.cancel().catch(() => {});
        return "cut";
      }
      if (next.done) return "ended";
      append(next.value);
    }
  }

  for (let attempt = 0; attempt < MAX_ATTEMPTS && !complete; attempt += 1) {
    const controller = new AbortController();
    const received = bytes.count;
    const attemptHeaders = received > 0 ? withHeader(headers, "Range", `bytes=${received}-`) : { ...headers };
    let answer: Response;
    try {
      answer = await fetchFn(url, { method: "GET", headers: attemptHeaders, signal: controller.signal });
    } catch (cause) {
      if (attempt === MAX_ATTEMPTS - 1) {
        throw new RequestError(0, "network_error", `取包失败：${reasonOf(cause)}`);
      }
      continue;
    }
    if (received > 0 && answer.status === 200) {
      // The server ignored the range: this answer starts from the first byte.
      bytes.restart();
    } else if ((received > 0 && answer.status !== 206) || !isSuccess(answer.status)) {
      throw await errorFromAnswer(answer);
    }
    disposition ??= answer.headers.get("content-disposition");
    total ??= announcedTotal(answer);

    const outcome = await readBody(answer, controller);
    if (outcome === "ended" && (total === null || bytes.count >= total)) {
      complete = true;
    } else {
      resumed += 1;
    }
  }

  if (!complete) throw new DownloadStalledError(bytes.count, total);
  if (total !== null && bytes.count !== total) throw new DownloadStalledError(bytes.count, total);
  return { ...bytes.finish(), contentDisposition: disposition, resumed };
}

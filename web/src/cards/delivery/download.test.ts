import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import { packageBytes, packageFetch, type Step } from "../../test/packageFetch";
import {
  DownloadStalledError,
  ResumableDownload,
  type DownloadResult,
  errorFromAnswer,
  filenameFromDisposition,
  sha256OfBytes,
} from "./download";

const URL = "http://platform.test/api/research/datasets/ds_1/download/content";
const AUTH = { Authorization: "Bearer tok_1" };
const SIZE = 10_000;
const CONTENT = packageBytes(SIZE);
/** A package of more than one part (the page hands its bytes on a MiB at a time). */
const LARGE = packageBytes(5 << 19);

/** The result holds exactly `content`, with its digest. */
async function expectPackage(result: DownloadResult, content = CONTENT) {
  const bytes = new Uint8Array(await result.blob.arrayBuffer());
  // Compared byte by byte: a deep equality of megabytes takes seconds.
  expect(bytes.length === content.length && bytes.every((byte, i) => byte === content[i])).toBe(true);
  expect(result.sha256).toBe(await sha256OfBytes(content));
}

/** Runs a download to its end, moving the fake clock on while it waits. */
async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  const watched = promise.finally(() => {
    done = true;
  });
  watched.catch(() => {});
  while (!done) await vi.advanceTimersByTimeAsync(1_000);
  return watched;
}

function download(steps: Step[], expected: number | null = SIZE, disposition?: string, content = CONTENT) {
  const server = packageFetch(content, steps, disposition);
  const progress: [number, number | null][] = [];
  const run = ResumableDownload(URL, AUTH, expected, (r, t) => progress.push([r, t]), server.fetchFn);
  return { run: settle(run), seen: server.seen, progress };
}

const ranges = (seen: { headers: Record<string, string> }[]) => seen.map((r) => r.headers.Range ?? null);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("ResumableDownload", () => {
  it("fetches in one attempt with the caller's headers and reports progress", async () => {
    const { run, seen, progress } = download([]);
    const result = await run;
    await expectPackage(result);
    expect(result.resumed).toBe(0);
    expect(seen).toEqual([{ url: URL, headers: AUTH }]);
    expect(progress.at(-1)).toEqual([SIZE, SIZE]);
  });

  it("resumes a stall with a range request and reports one resume", async () => {
    const { run, seen } = download([{ cutAfter: 4096, then: "stall" }]);
    const result = await run;
    await expectPackage(result);
    expect(result.resumed).toBe(1);
    expect(ranges(seen)).toEqual([null, "bytes=4096-"]);
    expect(seen[1]?.headers.Authorization).toBe("Bearer tok_1");
  });

  it("waits 20,000 ms of silence before resuming a read with a range request", async () => {
    const server = packageFetch(CONTENT, [{ cutAfter: 2048, then: "stall" }]);
    const run = ResumableDownload(URL, AUTH, SIZE, undefined, server.fetchFn);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(ranges(server.seen)).toEqual([null]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ranges(server.seen)).toEqual([null, "bytes=2048-"]);
    await expect(run).resolves.toMatchObject({ resumed: 1 });
  });

  it.each([
    ["ends early", { cutAfter: 3000, then: "end" } as const],
    ["loses the connection", { cutAfter: 3000, then: "error" } as const],
  ])("resumes a body that %s with a known total", async (_name, step) => {
    const { run, seen } = download([step]);
    const result = await run;
    await expectPackage(result);
    expect(result.resumed).toBe(1);
    expect(ranges(seen)).toEqual([null, "bytes=3000-"]);
  });

  it("resumes a lost connection even when no size is known", async () => {
    const { run, seen } = download([{ cutAfter: 3000, then: "error", headers: { "content-length": null } }], null);
    const result = await run;
    await expectPackage(result);
    expect(ranges(seen)).toEqual([null, "bytes=3000-"]);
  });

  // Cut after a part and a half, so that the start over drops what was handed on as well as what was gathered.
  const CUT = 3 << 19;
  const unsized = { headers: { "content-length": null } };
  it.each<[string, number | null, Step[]]>([
    ["a known size", LARGE.length, [{ cutAfter: CUT, then: "stall" }, { ignoreRange: true }]],
    ["no size known anywhere", null, [{ cutAfter: CUT, then: "error", ...unsized }, { ignoreRange: true, ...unsized }]],
  ])("starts over, bytes and digest, when a range request is answered with 200, with %s", async (_case, expected, steps) => {
    const { run, seen, progress } = download(steps, expected, undefined, LARGE);
    const result = await run;
    await expectPackage(result, LARGE);
    expect(result.resumed).toBe(1);
    expect(ranges(seen)).toEqual([null, `bytes=${CUT}-`]);
    // After the restart the reports count from the new answer's first chunk.
    const restart = progress.findIndex(([received], i) => i > 0 && received < (progress[i - 1]?.[0] ?? 0));
    expect(progress[restart]).toEqual([1024, expected]);
  });

  it.each([
    ["a 203 to a range request", [{ cutAfter: 1024, then: "stall" }, { status: 203, body: "" }], 203, "http_203", "请求失败（HTTP 203）"],
    [
      "a platform failure with its detail",
      [{ status: 403, body: JSON.stringify({ detail: { code: "forbidden", message: "无权下载" } }) }],
      403,
      "forbidden",
      "无权下载",
    ],
    ["a failure that is not JSON", [{ status: 502, body: "<html>bad gateway</html>" }], 502, "http_502", "请求失败（HTTP 502）"],
  ])("fails at once on %s", async (_name, steps, status, code, message) => {
    const { run, seen } = download(steps as Step[]);
    const error = await run.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RequestError);
    expect(error).toMatchObject({ status, code, message });
    expect(seen).toHaveLength(steps.length);
  });

  it("retries network failures on attempts 0 to 7 at once and succeeds on attempt 8", async () => {
    const steps: Step[] = Array.from({ length: 8 }, () => "network-down" as const);
    const { run, seen } = download(steps);
    const result = await run;
    await expectPackage(result);
    expect(result.resumed).toBe(0);
    expect(seen).toHaveLength(9);
  });

  it("fails with network_error when attempt 8 cannot connect either", async () => {
    const steps: Step[] = Array.from({ length: 9 }, () => "network-down" as const);
    const { run, seen } = download(steps);
    await expect(run).rejects.toMatchObject({ status: 0, code: "network_error", message: "取包失败：Failed to fetch" });
    expect(seen).toHaveLength(9);
  });

  it.each([
    ["a known size", SIZE, "下载停滞：已收到 0 字节 / 10000"],
    ["no known size", null, "下载停滞：已收到 0 字节"],
  ])("gives up after nine stalls with %s", async (_name, expected, message) => {
    const stalls: Step[] = Array.from({ length: 9 }, () => ({
      cutAfter: 0,
      then: "stall" as const,
      headers: { "content-length": null, "content-range": null },
    }));
    const { run, seen } = download(stalls, expected);
    const error = await run.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DownloadStalledError);
    expect((error as Error).message).toBe(message);
    expect(seen).toHaveLength(9);
  });

  it("fails when more bytes arrive than the total", async () => {
    const { run } = download([{ extraBytes: 10 }]);
    await expect(run).rejects.toMatchObject({ name: "DownloadStalledError", received: SIZE + 10, expected: SIZE });
  });

  it.each([
    [
      "Content-Range of the first partial answer",
      [{ status: 206, cutAfter: 1000, then: "end", headers: { "content-length": null, "content-range": "bytes 0-9999/10000" } }],
      2,
    ],
    ["Content-Length of a 200 answer", [], 1],
  ])("learns the total from %s", async (_name, steps, requests) => {
    const { run, seen, progress } = download(steps as Step[], null);
    const result = await run;
    await expectPackage(result);
    expect(seen).toHaveLength(requests);
    expect(progress.at(-1)).toEqual([SIZE, SIZE]);
  });

  it("learns the total from the Content-Range of a resumed answer", async () => {
    const { run, seen, progress } = download([{ cutAfter: 2000, then: "error", headers: { "content-length": null } }], null);
    await expectPackage(await run);
    expect(ranges(seen)).toEqual([null, "bytes=2000-"]);
    expect(progress[0]).toEqual([1024, null]);
    expect(progress.at(-1)).toEqual([SIZE, SIZE]);
  });

  it("is complete when a body ends and no size is announced at all", async () => {
    const { run } = download([{ headers: { "content-length": null } }], null);
    const result = await run;
    await expectPackage(result);
  });

  it("keeps the first Content-Disposition", async () => {
    const { run } = download([{ cutAfter: 1024, then: "end" }], SIZE, 'attachment; filename="pkg.zip"');
    expect((await run).contentDisposition).toBe('attachment; filename="pkg.zip"');
  });
});

describe("ResumableDownload's memory", () => {
  it.each<[string, Step[]]>([
    ["in one attempt", []],
    ["across a stall and a resume", [{ cutAfter: 4096, then: "stall" }]],
    ["across a restart from the first byte", [{ cutAfter: 3000, then: "stall" }, { ignoreRange: true }]],
  ])("reads a byte-stream body %s into a buffer of its own, leaving no chunk per read", async (_case, steps) => {
    const server = packageFetch(CONTENT, steps, undefined, { byteStream: true });
    const result = await settle(ResumableDownload(URL, AUTH, SIZE, undefined, server.fetchFn));
    await expectPackage(result);
    expect(server.intoReaderBuffer.length).toBeGreaterThan(0);
    expect(server.intoReaderBuffer.every(Boolean)).toBe(true);
  });

  it("reads a byte-stream body of unknown size whole", async () => {
    const server = packageFetch(CONTENT, [{ cutAfter: 2500, then: "error", headers: { "content-length": null } }], undefined, {
      byteStream: true,
    });
    const result = await settle(ResumableDownload(URL, AUTH, null, undefined, server.fetchFn));
    await expectPackage(result);
    expect(server.intoReaderBuffer.every(Boolean)).toBe(true);
  });
});

describe("filenameFromDisposition", () => {
  it.each([
    [null, "fallback.zip"],
    ["attachment", "fallback.zip"],
    ['attachment; filename="pkg_1.zip"', "pkg_1.zip"],
    ["attachment; filename= pkg 2.zip ; size=3", "pkg 2.zip"],
    ["attachment; filename*=UTF-8''%E6%95%B0%E6%8D%AE.zip", "数据.zip"],
    ["attachment; filename=\"plain.zip\"; FILENAME*=utf-8''%E5%8C%85.zip", "包.zip"],
    ["attachment; filename*=UTF-8''%E6%95%B0%ZZ.zip; filename=\"plain.zip\"", "plain.zip"],
    ['attachment; filename=""', "fallback.zip"],
  ])("%s gives %s", (header, name) => {
    expect(filenameFromDisposition(header, "fallback.zip")).toBe(name);
  });
});

describe("sha256OfBytes", () => {
  it("gives the standard digest of empty input", async () => {
    expect(await sha256OfBytes(new Uint8Array(0))).toBe(
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    );
  });

  it("gives the digest of bytes in lower-case hex", async () => {
    expect(await sha256OfBytes(new TextEncoder().encode("abc"))).toBe(
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    );
  });

  it("gives null when the page has no digest facility", async () => {
    vi.stubGlobal("crypto", {});
    try {
      expect(await sha256OfBytes(new Uint8Array(1))).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("errorFromAnswer", () => {
  it.each([
    [410, JSON.stringify({ detail: { code: "artifact_expired", message: "已过期" } }), "artifact_expired", "已过期"],
    [404, JSON.stringify({ detail: "Not Found" }), "http_404", "请求失败（HTTP 404）"],
    [500, "", "http_500", "请求失败（HTTP 500）"],
    [409, JSON.stringify({ detail: { code: 409, message: { zh: "未就绪" } } }), "http_409", "请求失败（HTTP 409）"],
    [403, JSON.stringify({ detail: { code: "forbidden", message: ["无权"] } }), "forbidden", "请求失败（HTTP 403）"],
  ])("reads a %i answer", async (status, body, code, message) => {
    const error = await errorFromAnswer(new Response(body, { status }));
    expect(error).toMatchObject({ status, code, message, detail: undefined });
  });
});

import { describe, expect, it, vi } from "vitest";
import type { EngineJob } from "../../api/engine";
import { RequestError } from "../../api/errors";
import { packageBytes, packageFetch } from "../../test/packageFetch";
import { sha256OfBytes } from "./download";
import {
  fetchPackage,
  importPackage,
  packageContentUrl,
  pageFallback,
  type FetchedPackage,
  type ImportDeps,
  type PageFallbackDeps,
} from "./package";
import type { DeliveryDescriptor } from "./rules";

const CONTENT = packageBytes(5000);
const SHA = (await sha256OfBytes(CONTENT)) as string;
const descriptor = (over: Partial<DeliveryDescriptor> = {}): DeliveryDescriptor => ({
  download_url: "ignored",
  package_sha256: SHA.toUpperCase(),
  mode: "proxy",
  size_bytes: CONTENT.length,
  expires_at: "",
  ...over,
});

describe("fetchPackage", () => {
  it("fetches from the dataset's content path with the bearer token and verifies the digest", async () => {
    const server = packageFetch(CONTENT, [], "attachment; filename*=UTF-8''%E5%8C%85.zip");
    const progress: unknown[] = [];
    const fetched = await fetchPackage({
      datasetId: "ds 1",
      packageId: "",
      descriptor: descriptor(),
      token: "tok_1",
      platformBase: "http://p.test/api",
      onProgress: (p) => progress.push(p),
      fetchFn: server.fetchFn,
    });
    expect(server.seen[0]).toEqual({
      url: "http://p.test/api/research/datasets/ds%201/download/content",
      headers: { Authorization: "Bearer tok_1" },
    });
    expect(fetched).toMatchObject({ name: "包.zip", size: 5000, verified: true, resumed: 0 });
    expect(fetched.blob.type).toBe("application/zip");
    expect(new Uint8Array(await fetched.blob.arrayBuffer())).toEqual(CONTENT);
    expect(progress[0]).toEqual({ received: 0, total: 5000, resumed: 0 });
    expect(progress.at(-1)).toEqual({ received: 5000, total: 5000, resumed: 0 });
  });

  it("sends no Authorization without a token, names the file after the package, and reports resumes", async () => {
    const server = packageFetch(CONTENT, [{ cutAfter: 2000, then: "end" }]);
    const progress: unknown[] = [];
    const fetched = await fetchPackage({
      datasetId: "ds_1",
      packageId: "pkg_9",
      descriptor: descriptor({ size_bytes: 0 }),
      token: null,
      onProgress: (p) => progress.push(p),
      fetchFn: server.fetchFn,
    });
    expect(server.seen[0]?.headers).toEqual({});
    expect(fetched).toMatchObject({ name: "pkg_9.zip", resumed: 1, verified: true });
    expect(progress[0]).toEqual({ received: 0, total: null, resumed: 0 });
    expect(progress.at(-1)).toEqual({ received: 5000, total: 5000, resumed: 1 });
  });

  it("marks a digest mismatch, and verifies the digest without the page's Web Crypto", async () => {
    const mismatch = await fetchPackage({
      datasetId: "ds_1",
      packageId: "",
      descriptor: descriptor({ package_sha256: "" }),
      token: null,
      fetchFn: packageFetch(CONTENT).fetchFn,
    });
    expect(mismatch).toMatchObject({ verified: false, name: "ds_1.zip" });
    vi.stubGlobal("crypto", {});
    try {
      const withoutWebCrypto = await fetchPackage({ datasetId: "ds_1", packageId: "", descriptor: descriptor(), token: null, fetchFn: packageFetch(CONTENT).fetchFn });
      expect(withoutWebCrypto.verified).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    [null, "ds_1"],
    [descriptor(), ""],
  ])("fails without a descriptor or dataset id", async (d, id) => {
    await expect(fetchPackage({ datasetId: id, packageId: "", descriptor: d, token: null })).rejects.toMatchObject({
      status: 0,
      code: "no_descriptor",
      message: "交付描述尚未取到",
    });
  });

  it("hands the package on in parts of at most 1 MiB, never as one copy made by the page", async () => {
    const large = packageBytes(5 << 19); // 2.5 MiB
    const PageBlob = globalThis.Blob;
    // For each package object made, how many bytes the page gave it (parts that are package objects are referred to, not copied).
    const copied: number[] = [];
    vi.stubGlobal(
      "Blob",
      class extends PageBlob {
        constructor(parts: BlobPart[] = [], options?: BlobPropertyBag) {
          super(parts, options);
          copied.push(parts.reduce((sum, part) => sum + (part instanceof PageBlob ? 0 : new PageBlob([part]).size), 0));
        }
      },
    );
    try {
      const sha = (await sha256OfBytes(large)) as string;
      const fetched = await fetchPackage({
        datasetId: "ds_1",
        packageId: "",
        descriptor: descriptor({ package_sha256: sha, size_bytes: large.length }),
        token: null,
        fetchFn: packageFetch(large).fetchFn,
      });
      expect(fetched).toMatchObject({ size: large.length, verified: true });
      const handedOn = new Uint8Array(await fetched.blob.arrayBuffer());
      // Compared byte by byte here: a deep equality of 2.5 MiB takes seconds.
      expect(handedOn.length === large.length && handedOn.every((byte, i) => byte === large[i])).toBe(true);
      expect(fetched.blob.type).toBe("application/zip");
    } finally {
      vi.unstubAllGlobals();
    }
    expect(copied.reduce((sum, bytes) => sum + bytes, 0)).toBe(large.length);
    expect(Math.max(...copied)).toBeLessThanOrEqual(1 << 20);
  });

  it("builds the content address under the platform base", () => {
    expect(packageContentUrl("a/b", "http://127.0.0.1:8790/api")).toBe("http://127.0.0.1:8790/api/research/datasets/a%2Fb/download/content");
  });
});

describe("importPackage", () => {
  const RESULT = { dataset_id: "ds_raw" };
  const fetched = (verified: boolean): FetchedPackage => ({ blob: new Blob(["x"]), name: "p.zip", size: 1, verified, resumed: 0 });

  // The import's steps, recording what ran; the fallback is the page's own (fetch, hold, upload) unless one is given.
  function deps(over: Partial<ImportDeps & PageFallbackDeps> = {}) {
    const calls: string[] = [];
    const jobs: (EngineJob | null)[] = [];
    const page: PageFallbackDeps = {
      upload: async (held) => {
        calls.push(`upload ${held.name}`);
        return { job_id: "job_up", status: "queued" };
      },
      fetch: async () => {
        calls.push("fetch");
        return fetched(true);
      },
      hold: (held) => calls.push(`hold ${held.name}`),
    };
    const { fetch = page.fetch, hold = page.hold, upload = page.upload, ...steps } = over;
    const base: ImportDeps = {
      pull: async () => {
        calls.push("pull");
        return { job_id: "job_pull", status: "queued" };
      },
      fallback: pageFallback({ fetch, hold, upload }),
      poll: async (jobId, onUpdate) => {
        calls.push(`poll ${jobId}`);
        onUpdate({ status: "succeeded", progress: 1 });
        return RESULT;
      },
      onJob: (job) => jobs.push(job),
      onFallback: (error) => calls.push(`fallback ${(error as RequestError).code}`),
    };
    const pull = steps.pull ?? base.pull;
    const recordedPull = steps.pull === undefined ? pull : async () => (calls.push("pull"), pull());
    return { deps: { ...base, ...steps, pull: recordedPull }, calls, jobs, upload };
  }

  const failingPull = (error: RequestError) => async () => {
    throw error;
  };

  it("uploads a held package at once", async () => {
    const { deps: d, calls, jobs, upload } = deps();
    const outcome = await importPackage(() => upload({ blob: new Blob(["x"]), name: "held.zip" }), d);
    expect(outcome).toEqual({ result: RESULT, jobId: "job_up", uploaded: true });
    expect(calls).toEqual(["upload held.zip", "poll job_up"]);
    expect(jobs).toEqual([{ job_id: "job_up", status: "queued" }, { status: "succeeded", progress: 1 }]);
  });

  it("lets the engine pull when nothing is held", async () => {
    const { deps: d, calls } = deps();
    expect(await importPackage(null, d)).toEqual({ result: RESULT, jobId: "job_pull", uploaded: false });
    expect(calls).toEqual(["pull", "poll job_pull"]);
  });

  it.each([
    ["the pull request", { pull: failingPull(new RequestError(422, "bad_download_url", "bad url")) }],
    [
      "the pull job",
      {
        poll: async (jobId: string) => {
          if (jobId === "job_pull") throw new RequestError(500, "job_failed", "read timed out");
          return RESULT;
        },
      },
    ],
  ])("falls back to fetching, holding and uploading when %s fails for a download reason", async (_name, over) => {
    const { deps: d, calls, jobs } = deps(over);
    expect(await importPackage(null, d)).toEqual({ result: RESULT, jobId: "job_up", uploaded: true });
    expect(calls.filter((c) => !c.startsWith("poll"))).toEqual([
      "pull",
      expect.stringMatching(/^fallback /),
      "fetch",
      "hold p.zip",
      "upload p.zip",
    ]);
    expect(jobs).toContain(null);
  });

  it("never uploads a fallback copy whose digest mismatched", async () => {
    const { deps: d, calls } = deps({ pull: failingPull(new RequestError(500, "download_failed", "x")), fetch: async () => fetched(false) });
    await expect(importPackage(null, d)).rejects.toMatchObject({
      status: 0,
      code: "package_sha256_mismatch",
      message: "页面取到的包体 sha256 与交付描述不一致，已丢弃，请重试",
    });
    expect(calls.some((c) => c.startsWith("upload") || c.startsWith("hold"))).toBe(false);
  });

  it.each([
    new RequestError(0, "engine_unreachable", "本机分析引擎未启动（127.0.0.1:5320）"),
    new RequestError(0, "timeout", "本机引擎响应超时"),
    new RequestError(500, "parquet_failed", "bad column"),
  ])("does not fall back on %s", async (error) => {
    const { deps: d, calls } = deps({ pull: failingPull(error) });
    await expect(importPackage(null, d)).rejects.toBe(error);
    expect(calls).toEqual(["pull"]);
  });

  it("refuses an engine answer without a job id", async () => {
    const { deps: d } = deps({ pull: async () => ({}) });
    await expect(importPackage(null, d)).rejects.toMatchObject({ code: "bad_job" });
  });
});

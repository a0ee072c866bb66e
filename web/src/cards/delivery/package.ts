/**
 * Getting a delivered package: fetching it in the page (checked against its
 * SHA-256), and importing it into the engine, by engine pull first and by
 * upload when the pull fails for a download reason.
 */
import type { EngineJob } from "../../api/engine";
import { RequestError, errorText } from "../../api/errors";
import { RuntimeConfig } from "../../runtime/config";
import { asObject } from "../../values";
import { isEngineUnreachable } from "../shared/engineApi";
import { ResumableDownload, filenameFromDisposition, type FetchFn } from "./download";
import { isPullFailure, type DeliveryDescriptor } from "./rules";

/** Where the page fetches a dataset's package from. */
export function packageContentUrl(datasetId: string, platformBase: string = RuntimeConfig.platformBase): string {
  return `${platformBase}/research/datasets/${encodeURIComponent(datasetId)}/download/content`;
}

export interface FetchedPackage {
  readonly blob: Blob;
  readonly name: string;
  readonly size: number;
  /** Whether the digest, computed as the bytes arrived, matched the descriptor's. */
  readonly verified: boolean;
  readonly resumed: number;
}

/** What the work on a package is doing: fetching it, hashing it, sending it to the engine, or waiting to reconnect. */
export type PackagePhase = "download" | "check" | "upload" | "wait";

export interface PackageProgress {
  /** Bytes fetched, hashed or sent, as `phase` says; while waiting, those kept. */
  readonly received: number;
  readonly total: number | null;
  readonly resumed: number;
  /** Absent: a download. */
  readonly phase?: PackagePhase;
  /** While waiting: when the next attempt starts, in milliseconds since the epoch. */
  readonly retryAt?: number | null;
}

export interface FetchPackageInput {
  readonly datasetId: string;
  /** The card's package id; the file is named after it when the platform names none. */
  readonly packageId: string;
  readonly descriptor: DeliveryDescriptor | null;
  readonly token: string | null;
  readonly onProgress?: (progress: PackageProgress) => void;
  readonly platformBase?: string;
  readonly fetchFn?: FetchFn;
}

/** Fetches the package into a package object and checks its digest. */
export async function fetchPackage(input: FetchPackageInput): Promise<FetchedPackage> {
  const { descriptor, datasetId, onProgress } = input;
  if (descriptor === null || datasetId === "") throw new RequestError(0, "no_descriptor", "交付描述尚未取到");
  const expected = descriptor.size_bytes > 0 ? descriptor.size_bytes : null;
  onProgress?.({ received: 0, total: expected, resumed: 0 });
  const headers: Record<string, string> = input.token === null ? {} : { Authorization: `Bearer ${input.token}` };
  const result = await ResumableDownload(
    packageContentUrl(datasetId, input.platformBase),
    headers,
    expected,
    (received, total) => onProgress?.({ received, total, resumed: 0 }),
    input.fetchFn,
  );
  const size = result.blob.size;
  if (result.resumed > 0) onProgress?.({ received: size, total: size, resumed: result.resumed });
  const verified = result.sha256 === descriptor.package_sha256.toLowerCase();
  const name = filenameFromDisposition(result.contentDisposition, `${input.packageId || datasetId}.zip`);
  // A package object of package objects refers to their storage: nothing is copied.
  const blob = new Blob([result.blob], { type: "application/zip" });
  return { blob, name, size, verified, resumed: result.resumed };
}

/** A fetched package the page may upload: one whose digest did not mismatch. */
export interface HeldPackage {
  readonly blob: Blob;
  readonly name: string;
}

/** How the package reaches the engine: the engine pulls it from the platform, or it is sent to the engine. */
export type ImportVia = "pull" | "upload";

export interface ImportDeps {
  /** Asks the engine to pull the package itself; resolves to its job answer. */
  readonly pull: () => Promise<unknown>;
  /** After a pull that failed for a download reason: gets the package another way and sends it; resolves to the job answer. */
  readonly fallback: () => Promise<unknown>;
  /** Follows a job the engine started for the import, pulled or uploaded. */
  readonly poll: (jobId: string, onUpdate: (job: EngineJob) => void, via: ImportVia) => Promise<unknown>;
  /** Each job record, to show; null clears the one shown. */
  readonly onJob: (job: EngineJob | null) => void;
  /** The pull failed for a download reason and the fallback takes over. */
  readonly onFallback: (error: unknown) => void;
}

/** Sends a package this view already holds to the engine; resolves to the job answer. */
export type SendHeld = () => Promise<unknown>;

export interface ImportOutcome {
  readonly result: unknown;
  readonly jobId: string;
  /** True when the package was sent to the engine rather than pulled by it. */
  readonly uploaded: boolean;
}

async function runJob(answer: unknown, deps: ImportDeps, via: ImportVia): Promise<{ result: unknown; jobId: string }> {
  const jobId = asObject(answer)?.job_id;
  if (typeof jobId !== "string" || jobId === "") throw new RequestError(0, "bad_job", "引擎未返回 job_id");
  deps.onJob(answer as EngineJob);
  const result = await deps.poll(jobId, deps.onJob, via);
  return { result, jobId };
}

/** The text of the information shown when the page (or, in the desktop app, the app) takes over from a failed engine pull. */
export const fallbackText = (error: unknown, taker: "页面" | "桌面版" = "页面"): string =>
  `引擎拉包失败（${errorText(error)}），改由${taker}取包后直传引擎`;

/**
 * Imports the package: a held one goes up directly; otherwise the engine
 * pulls it, and a pull that fails for a download reason hands over to the
 * fallback.
 */
export async function importPackage(sendHeld: SendHeld | null, deps: ImportDeps): Promise<ImportOutcome> {
  if (sendHeld !== null) return { ...(await runJob(await sendHeld(), deps, "upload")), uploaded: true };
  try {
    return { ...(await runJob(await deps.pull(), deps, "pull")), uploaded: false };
  } catch (error) {
    if (isEngineUnreachable(error) || !isPullFailure(error)) throw error;
    deps.onFallback(error);
    deps.onJob(null);
  }
  return { ...(await runJob(await deps.fallback(), deps, "upload")), uploaded: true };
}

export interface PageFallbackDeps {
  /** Fetches the package in the page. */
  readonly fetch: () => Promise<FetchedPackage>;
  /** Keeps the fetched package, so that a failed upload is retried with it. */
  readonly hold: (held: HeldPackage) => void;
  readonly upload: (held: HeldPackage) => Promise<unknown>;
}

/** The page's fallback: fetch the package, hold it and upload it, never a copy whose digest mismatched. */
export function pageFallback(deps: PageFallbackDeps): () => Promise<unknown> {
  return async () => {
    const fetched = await deps.fetch();
    if (!fetched.verified) {
      throw new RequestError(0, "package_sha256_mismatch", "页面取到的包体 sha256 与交付描述不一致，已丢弃，请重试");
    }
    const fetchedCopy: HeldPackage = { blob: fetched.blob, name: fetched.name };
    deps.hold(fetchedCopy);
    return deps.upload(fetchedCopy);
  };
}

/**
 * Follows an import job started before the page was reloaded; a pull that
 * then fails for a download reason still falls back.
 */
export async function resumeImport(jobId: string, via: ImportVia, deps: ImportDeps): Promise<ImportOutcome> {
  const ticket = { job_id: jobId };
  if (via === "upload") return { ...(await runJob(ticket, deps, "upload")), uploaded: true };
  return importPackage(null, { ...deps, pull: async () => ticket });
}

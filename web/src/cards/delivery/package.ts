/**
 * Getting a delivered package: fetching it in the page (checked against its
 * SHA-256), handing it to the browser to save, and importing it into the
 * engine, by engine pull first and by upload when the pull fails for a
 * download reason.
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

export interface PackageProgress {
  readonly received: number;
  readonly total: number | null;
  readonly resumed: number;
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

/** How the package reaches the engine: the engine pulls it from the platform, or the page uploads it. */
export type ImportVia = "pull" | "upload";

export interface ImportDeps {
  /** Asks the engine to pull the package itself; resolves to its job answer. */
  readonly pull: () => Promise<unknown>;
  readonly upload: (held: HeldPackage) => Promise<unknown>;
  /** Follows a job the engine started for the import, pulled or uploaded. */
  readonly poll: (jobId: string, onUpdate: (job: EngineJob) => void, via: ImportVia) => Promise<unknown>;
  /** Fetches the package in the page, for the fallback. */
  readonly fetch: () => Promise<FetchedPackage>;
  /** Keeps a package fetched for the fallback, so that a failed upload is retried with it. */
  readonly hold: (held: HeldPackage) => void;
  /** Each job record, to show; null clears the one shown. */
  readonly onJob: (job: EngineJob | null) => void;
  /** The pull failed for a download reason and the page takes over. */
  readonly onFallback: (error: unknown) => void;
}

export interface ImportOutcome {
  readonly result: unknown;
  readonly jobId: string;
  /** True when the package went up from the page. */
  readonly uploaded: boolean;
}

async function runJob(answer: unknown, deps: ImportDeps, via: ImportVia): Promise<{ result: unknown; jobId: string }> {
  const jobId = asObject(answer)?.job_id;
  if (typeof jobId !== "string" || jobId === "") throw new RequestError(0, "bad_job", "引擎未返回 job_id");
  deps.onJob(answer as EngineJob);
  const result = await deps.poll(jobId, deps.onJob, via);
  return { result, jobId };
}

/** The text of the information shown when the page takes over from a failed engine pull. */
export const fallbackText = (error: unknown): string => `引擎拉包失败（${errorText(error)}），改由页面取包后直传引擎`;

/**
 * Imports the package: the held copy goes up directly; otherwise the engine
 * pulls it, and a pull that fails for a download reason makes the page fetch
 * it, hold it and upload it, never a copy whose digest mismatched.
 */
export async function importPackage(held: HeldPackage | null, deps: ImportDeps): Promise<ImportOutcome> {
  if (held !== null) return { ...(await runJob(await deps.upload(held), deps, "upload")), uploaded: true };
  try {
    return { ...(await runJob(await deps.pull(), deps, "pull")), uploaded: false };
  } catch (error) {
    if (isEngineUnreachable(error) || !isPullFailure(error)) throw error;
    deps.onFallback(error);
    deps.onJob(null);
  }
  const fetched = await deps.fetch();
  if (fetched.verified === false) {
    throw new RequestError(0, "package_sha256_mismatch", "页面取到的包体 sha256 与交付描述不一致，已丢弃，请重试");
  }
  const fetchedCopy: HeldPackage = { blob: fetched.blob, name: fetched.name };
  deps.hold(fetchedCopy);
  return { ...(await runJob(await deps.upload(fetchedCopy), deps, "upload")), uploaded: true };
}

/**
 * Follows an import job started before the page was reloaded; a pull that
 * then fails for a download reason still falls back to the page.
 */
export async function resumeImport(jobId: string, via: ImportVia, deps: ImportDeps): Promise<ImportOutcome> {
  const ticket = { job_id: jobId };
  if (via === "upload") return { ...(await runJob(ticket, deps, "upload")), uploaded: true };
  return importPackage(null, { ...deps, pull: async () => ticket });
}

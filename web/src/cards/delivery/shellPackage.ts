/**
 * The desktop app's own handling of a delivered package, as C04 asks for it:
 * the app fetches the package into the project's directory (ranged requests,
 * resumed after stalls, hashed as it is written, never held whole in memory),
 * copies it to a folder the user picks, and streams it to the engine.
 *
 * Every outcome of the work resolves as `{ok: true, …}` or `{ok: false,
 * error}`; the command bridge itself rejects only a call it cannot take.
 * Progress arrives as a window event while the app fetches, checks or sends a package.
 */
import { RequestError } from "../../api/errors";
import { RuntimeConfig, findShellInvoke, type ShellInvoke } from "../../runtime/config";
import { asFiniteNumber, asObject, nonEmptyText, type PlainObject } from "../../values";
import { abbreviateHash } from "./jobDisplay";
import type { PackagePhase, PackageProgress } from "./package";
import type { DeliveryDescriptor } from "./rules";

/** What names a package to the app's commands. */
export interface PackageRef {
  readonly projectId: string;
  readonly datasetId: string;
  /** The card's package id; "" when none. */
  readonly packageId: string;
  /** The descriptor's digest, which the app checks the package against. */
  readonly sha256: string;
  /** The descriptor's size in bytes; 0 when unknown. */
  readonly size: number;
  /** The user's bearer token for the platform; the app never writes it down. */
  readonly token: string | null;
}

/** The package as the app keeps it, checked against the descriptor's digest. */
export interface StoredPackage {
  /** The file's absolute path. */
  readonly path: string;
  /** Its folder under the data root, "projects/<p>/datasets/<d>/". */
  readonly relativeDir: string;
  readonly name: string;
  readonly size: number;
  readonly sha256: string;
  /** Stalls and short bodies resumed this time. */
  readonly resumed: number;
  /** The file was already there and checked out: nothing was fetched. */
  readonly reused: boolean;
}

/**
 * A download: the stored package, or a digest mismatch (the app has deleted
 * what it fetched), with the name the file would have had when the app says.
 */
export type ShellDownload =
  | { readonly verified: true; readonly stored: StoredPackage }
  | { readonly verified: false; readonly received: number; readonly sha256: string; readonly name: string | null };

/** An import the app streamed to the engine: the engine's job answer, and the package it sent. */
export interface ShellImport {
  readonly answer: unknown;
  readonly stored: StoredPackage | null;
}

/** The window event by which the app reports a running download. */
export const PACKAGE_PROGRESS_EVENT = "corvanta:package-progress";

/** Where the app keeps a project's package, as the card names it before the app has said. */
export function authoritativeDir(projectId: string, packageId: string | null, sha256: string): string {
  return `projects/${projectId}/datasets/${packageId ?? abbreviateHash(sha256)}/`;
}

/** The size the app is told: the descriptor's when it is a whole number of bytes, else 0 (unknown). */
export const refSize = (size: number): number => (Number.isSafeInteger(size) && size > 0 ? size : 0);

/** What names the card's package to the app: the card's package id ("" when none) and the descriptor's digest and size. */
export function packageRef(
  projectId: string,
  datasetId: string,
  packageId: string | null,
  descriptor: Pick<DeliveryDescriptor, "package_sha256" | "size_bytes"> | null,
  token: string | null,
): PackageRef {
  return {
    projectId,
    datasetId,
    packageId: packageId ?? "",
    sha256: descriptor?.package_sha256 ?? "",
    size: refSize(descriptor?.size_bytes ?? 0),
    token,
  };
}

/** A failed outcome as the card's one error type, with the app's code and message. */
function errorOfOutcome(error: unknown, command: string): RequestError {
  const read = asObject(error) ?? {};
  const status = asFiniteNumber(read.status) ?? 0;
  const code = nonEmptyText(read.code) ?? "shell_error";
  return new RequestError(status, code, nonEmptyText(read.message) ?? `桌面程序未能完成 ${command}（${code}）`);
}

const unreadable = (command: string) => new RequestError(0, "invalid_response", `桌面程序的回答缺少字段（${command}）`);

/** A stored package read from the app's download answer, or null when it lacks a field. */
export function readStoredPackage(value: unknown): StoredPackage | null {
  const answer = asObject(value);
  if (answer === null || answer.ok !== true || answer.verified !== true) return null;
  const path = nonEmptyText(answer.path);
  const relativeDir = nonEmptyText(answer.relativeDir);
  const name = nonEmptyText(answer.name);
  const size = asFiniteNumber(answer.size);
  const sha256 = nonEmptyText(answer.sha256);
  if (path === null || relativeDir === null || name === null || size === null || sha256 === null) return null;
  return { path, relativeDir, name, size, sha256, resumed: asFiniteNumber(answer.resumed) ?? 0, reused: answer.reused === true };
}

/** The outcome of `package_download`: a stored package, a mismatch, or (thrown) the failure. */
export function readDownloadOutcome(value: unknown): ShellDownload {
  const answer: PlainObject = asObject(value) ?? {};
  if (answer.ok === true) {
    const stored = readStoredPackage(answer);
    if (stored === null) throw unreadable("package_download");
    return { verified: true, stored };
  }
  const error = asObject(answer.error);
  if (error?.code === "package_sha256_mismatch") {
    return {
      verified: false,
      received: asFiniteNumber(answer.received) ?? 0,
      sha256: nonEmptyText(answer.sha256) ?? "",
      name: nonEmptyText(answer.name),
    };
  }
  throw errorOfOutcome(error, "package_download");
}

/** Where the copy went; null when the user cancelled. */
export function readCopyOutcome(value: unknown): string | null {
  const answer: PlainObject = asObject(value) ?? {};
  if (answer.ok !== true) throw errorOfOutcome(answer.error, "package_copy");
  if (answer.path === null) return null;
  const path = nonEmptyText(answer.path);
  if (path === null) throw unreadable("package_copy");
  return path;
}

/** The outcome of `package_import`: the engine's answer (its job), or (thrown) the failure. */
export function readImportOutcome(value: unknown): ShellImport {
  const answer: PlainObject = asObject(value) ?? {};
  if (answer.ok !== true) throw errorOfOutcome(answer.error, "package_import");
  return { answer: answer.answer, stored: readStoredPackage(answer.download) };
}

const PHASES: readonly PackagePhase[] = ["download", "check", "upload", "wait"];

/** The phase an event names; an app that names none (or one unknown here) reports a download. */
function phaseOf(value: unknown): PackagePhase {
  return PHASES.find((phase) => phase === value) ?? "download";
}

/** The progress of the app's work on a package (fetching, checking, sending, waiting) from its event, when it is about this package. */
export function progressOf(detail: unknown, datasetId: string, packageId: string): PackageProgress | null {
  const event = asObject(detail);
  if (event === null || event.datasetId !== datasetId || event.packageId !== packageId) return null;
  const received = asFiniteNumber(event.received);
  if (received === null) return null;
  const phase = phaseOf(event.phase);
  return {
    received,
    total: asFiniteNumber(event.total),
    resumed: asFiniteNumber(event.resumed) ?? 0,
    phase,
    retryAt: phase === "wait" ? asFiniteNumber(event.retryAt) : null,
  };
}

/** The app's package commands. */
export interface PackageBridge {
  download(ref: PackageRef): Promise<ShellDownload>;
  /** Asks the user for a folder and copies the stored package there; null when the user cancelled. */
  copy(ref: PackageRef): Promise<string | null>;
  importPackage(ref: PackageRef): Promise<ShellImport>;
  /** Calls `listener` with each progress report of this package; returns the way to stop listening. */
  onProgress(datasetId: string, packageId: string, listener: (progress: PackageProgress) => void): () => void;
}

async function call(invoke: ShellInvoke, command: string, args: Omit<PackageRef, "token">): Promise<unknown> {
  try {
    return await invoke(command, { ...args });
  } catch (refusal) {
    // The bridge could not take the call (not granted, arguments refused): its text says why.
    const reason = typeof refusal === "string" ? refusal : refusal instanceof Error ? refusal.message : String(refusal);
    throw new RequestError(0, "shell_refused", `桌面程序拒绝了 ${command}：${reason}`);
  }
}

/** The commands over a command bridge. */
export function makePackageBridge(invoke: ShellInvoke): PackageBridge {
  return {
    download: async (ref) => readDownloadOutcome(await call(invoke, "package_download", ref)),
    copy: async ({ token: _token, ...ref }) => readCopyOutcome(await call(invoke, "package_copy", ref)),
    importPackage: async (ref) => readImportOutcome(await call(invoke, "package_import", ref)),
    onProgress(datasetId, packageId, listener) {
      const heard = (event: Event) => {
        const progress = progressOf((event as CustomEvent<unknown>).detail, datasetId, packageId);
        if (progress !== null) listener(progress);
      };
      window.addEventListener(PACKAGE_PROGRESS_EVENT, heard);
      return () => window.removeEventListener(PACKAGE_PROGRESS_EVENT, heard);
    },
  };
}

/** The app's package commands when the page runs in the desktop app, else null (a browser keeps the page's own way). */
export function packageBridge(config: Pick<RuntimeConfig, "inShell"> = RuntimeConfig): PackageBridge | null {
  if (!config.inShell) return null;
  const invoke = findShellInvoke();
  return invoke === null ? null : makePackageBridge(invoke);
}

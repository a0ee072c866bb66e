/**
 * What a download leaves behind: its result as the card shows it, the
 * decision every download click appends (saying which way the package went),
 * and the mark by which a download the desktop app runs outlives the page.
 */
import { addDecision, patchCard, type CardData, type NewDecision, type Project } from "../../projects/model";
import { asObject, nonEmptyText } from "../../values";
import { finishMark, forgetMark } from "../shared/cardMark";
import type { DeliveryDescriptor } from "./rules";
import type { ShellDownload, StoredPackage } from "./shellPackage";

/** How a download ran: fetched by the page and handed to the browser, or fetched and kept by the desktop app. */
export type DownloadVia = "page" | "shell";

export interface DownloadResult {
  readonly via: DownloadVia;
  readonly name: string;
  /** The bytes received. */
  readonly size: number;
  /** Whether the digest matched the descriptor's. */
  readonly verified: boolean;
  readonly resumed: number;
  /** Where the desktop app keeps the package; null for the page's way and after a mismatch (the app deletes what it fetched). */
  readonly stored: StoredPackage | null;
}

/** Why the decision was what it was: which way ran, and what it did. */
export function downloadRationale(result: Pick<DownloadResult, "via" | "verified" | "stored">): string {
  if (result.via === "page") return "页内取包并交给浏览器保存（校验 sha256）；桌面版分片续传落项目权威目录为后续项。";
  const stored = result.stored;
  if (!result.verified || stored === null) {
    return "桌面版按 8 MiB 分片断点续传取包，sha256 与交付描述不一致：已删除取到的字节，未落项目权威目录。";
  }
  if (stored.reused) return `项目权威目录 ${stored.relativeDir} 已有 sha256 复核通过的同一包体，沿用，未重新下载。`;
  return `桌面版按 8 MiB 分片断点续传取包，sha256 复核通过，落项目权威目录 ${stored.relativeDir}（只读）。`;
}

/** Every download click is logged, repeated downloads of the same package included. */
export function addDownloadDecision(project: Project, datasetId: string, descriptor: DeliveryDescriptor, result: DownloadResult): Project {
  const decision: NewDecision = {
    cardType: "download_location",
    stage: "dataset_ready",
    source: "user",
    choice: {
      dataset_id: datasetId,
      mode: descriptor.mode,
      package_sha256: descriptor.package_sha256,
      size_bytes: result.size,
      filename: result.name,
      sha256_verified: result.verified,
    },
    rationale: downloadRationale(result),
    chargedCny: null,
  };
  return addDecision(project, decision);
}

// ---------------------------------------------------------------- the desktop app's download outlives the page

/**
 * The member of a card's data that marks a download the desktop app runs.
 * The app goes on downloading when the page reloads; the card shown again
 * asks again, which joins the running download, and records it once.
 */
export const SHELL_DOWNLOAD_KEY = "shell_download";

/** The running download's mark (when it began), or null. */
export function shellDownloadOf(data: CardData): string | null {
  return nonEmptyText(asObject(data[SHELL_DOWNLOAD_KEY])?.started_at);
}

export const markShellDownload = (cardId: string, startedAt: string) =>
  patchCard(cardId, { data: { [SHELL_DOWNLOAD_KEY]: { started_at: startedAt } } });

/** Lets go of the mark, unless another download has been marked since. */
export const dropShellDownload = (cardId: string, startedAt: string): ((project: Project) => Project) =>
  forgetMark(cardId, SHELL_DOWNLOAD_KEY, shellDownloadOf, startedAt);

/**
 * Records the download marked `startedAt` and lets go of its mark in one
 * change; only the first view that comes back with it records it.
 */
export const finishShellDownload = (cardId: string, startedAt: string, record: (project: Project) => Project) =>
  finishMark(cardId, SHELL_DOWNLOAD_KEY, shellDownloadOf, startedAt, record);

// ---------------------------------------------------------------- results and what the user is told

/**
 * The result of the desktop app's download; after a mismatch the file is
 * named as the app would have named it (`fallbackName` when it does not say).
 */
export function shellDownloadResult(outcome: ShellDownload, fallbackName: string): DownloadResult {
  if (!outcome.verified) {
    return { via: "shell", name: outcome.name ?? fallbackName, size: outcome.received, verified: false, resumed: 0, stored: null };
  }
  const { stored } = outcome;
  return { via: "shell", name: stored.name, size: stored.size, verified: true, resumed: stored.resumed, stored };
}

/** The notice after a download. */
export function downloadNotice(result: DownloadResult): { readonly kind: "ok" | "err"; readonly text: string } {
  if (!result.verified) return { kind: "err", text: "包体 sha256 与交付描述不一致，请重新下载" };
  const stored = result.stored;
  if (stored?.reused) return { kind: "ok", text: `权威目录 ${stored.relativeDir} 已有同一包体，沿用` };
  if (stored !== null) return { kind: "ok", text: `数据包已落到权威目录 ${stored.relativeDir}` };
  return { kind: "ok", text: "数据包已交给浏览器保存" };
}

import { isPlainObject, nonEmptyText } from "../values";

/**
 * What the shell found in page storage at start-up (the `storage` field of
 * its page global), as the notices the page shows before the user works.
 */

export interface StorageNotice {
  readonly key: "restored" | "unrestored" | "lowSpace" | "reloaded";
  /** Errors stay red; a warning is orange. */
  readonly tone: "err" | "warn";
  readonly text: string;
}

const COPY_STAMP = /page-storage-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/;

/** "2026-12-12 17:13" from the name of a kept copy; null when the name holds no time. */
export function copyTime(path: string): string | null {
  const match = COPY_STAMP.exec(path);
  if (match === null) return null;
  const [, year, month, day, hour, minute] = match;
  return `${year}-${month}-${day} ${hour}:${minute}`;
}

/** "12.0 MB", "900 KB": free space for people. */
export function formatBytes(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${Math.max(0, Math.floor(bytes / 1024))} KB`;
}

function restoreNotice(report: Record<string, unknown>, problem: string): StorageNotice {
  const restoredFrom = nonEmptyText(report.restoredFrom);
  const keptAside = nonEmptyText(report.keptAside);
  const aside = keptAside === null ? "" : `原文件已另存为:${keptAside}`;
  const what = problem === "missing" ? "项目数据文件丢失" : problem === "empty" ? "项目数据文件为空" : "项目数据文件已损坏";
  if (restoredFrom === null) {
    const copies = nonEmptyText(report.copies);
    const where = copies === null ? "" : `备份文件夹:${copies}`;
    const places = [aside, where].filter((part) => part !== "").join("；");
    return { key: "unrestored", tone: "err", text: `${what}，且未能从备份恢复。${places}` };
  }
  const when = copyTime(restoredFrom);
  const source = when === null ? `备份(${restoredFrom})` : `${when} 的备份`;
  return { key: "restored", tone: "err", text: `${what}，已从 ${source}恢复项目。${aside}` };
}

/** The notices for the shell's storage report (anything); none outside the shell or when all is well. */
export function storageNotices(report: unknown): StorageNotice[] {
  if (!isPlainObject(report)) return [];
  const notices: StorageNotice[] = [];
  const problem = nonEmptyText(report.problem);
  if (problem !== null) notices.push(restoreNotice(report, problem));
  if (report.lowSpace === true) {
    const free = typeof report.freeBytes === "number" ? `仅剩 ${formatBytes(report.freeBytes)}` : "不足";
    notices.push({
      key: "lowSpace",
      tone: "warn",
      text: `数据文件夹所在磁盘可用空间${free}，新的更改可能无法保存。请先释放磁盘空间再继续。`,
    });
  }
  return notices;
}

/** The notices for this page load, from the shell's page global. */
export function pageStorageNotices(): StorageNotice[] {
  const global = typeof window === "undefined" ? undefined : window.__TRENQ__;
  return storageNotices(isPlainObject(global) ? global.storage : undefined);
}

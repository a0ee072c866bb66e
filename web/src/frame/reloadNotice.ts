import { pageReloadReason, type PageReloadReason } from "../runtime/config";
import type { StorageNotice } from "./storageNotice";

const TEXTS: Readonly<Record<PageReloadReason, string>> = {
  crashed: "页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。",
  memory: "页面进程因内存不足被结束，已自动重新载入。项目保存在本机，未受影响。",
};

/** The notice for a page the shell loaded again after its process ended; none on any other load. */
export function reloadNotices(reason: PageReloadReason | null = pageReloadReason()): StorageNotice[] {
  return reason === null ? [] : [{ key: "reloaded", tone: "warn", text: TEXTS[reason] }];
}

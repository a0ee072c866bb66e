import { useEffect } from "react";
import type { ToastFn } from "./toasts";

/** The desktop's word on a saved download: where it went, or why not. */
const DOWNLOAD_EVENT = "corvanta:download";

const RELEASE_AFTER_MS = 60_000;

/** Hands a file to the browser (in the shell: to the desktop, which saves it in the download folder). */
export function saveBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}

/** Tells the user where the desktop saved a download, or why it could not. */
export function useSavedFileNotices(toast: ToastFn): void {
  useEffect(() => {
    const told = (event: Event) => {
      const detail = (event as CustomEvent<{ ok?: boolean; path?: string; message?: string }>).detail;
      if (detail?.ok === true) toast("ok", `已保存到 ${detail.path ?? ""}`);
      else toast("err", `保存失败：${detail?.message ?? ""}`);
    };
    window.addEventListener(DOWNLOAD_EVENT, told);
    return () => window.removeEventListener(DOWNLOAD_EVENT, told);
  }, [toast]);
}

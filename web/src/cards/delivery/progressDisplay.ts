/**
 * What the card shows of the work on a package as it runs: fetching it,
 * checking (hashing) it, sending it to the engine, or waiting to reconnect.
 */
import { formatBytes } from "./jobDisplay";
import type { PackageProgress } from "./package";

export interface ProgressDisplay {
  /** The busy chip's text. */
  readonly label: string;
  /** The bar's whole percent; null when the total is unknown. */
  readonly percent: number | null;
  /** The bar's name for assistive technology. */
  readonly barLabel: string;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "HH:MM:SS" on this machine's clock, of a time in milliseconds since the epoch. */
export function clockTime(at: number): string {
  const time = new Date(at);
  return `${pad(time.getHours())}:${pad(time.getMinutes())}:${pad(time.getSeconds())}`;
}

function percentOf(progress: PackageProgress | null): number | null {
  const total = progress?.total ?? null;
  if (progress === null || total === null || total <= 0) return null;
  return Math.min(100, Math.floor((progress.received / total) * 100));
}

/**
 * The chip and bar for `progress`; `destination` says where a download goes
 * (into the project's directory, to the browser, then to the engine).
 */
export function progressDisplay(progress: PackageProgress | null, destination: string): ProgressDisplay {
  const percent = percentOf(progress);
  const received = formatBytes(progress?.received);
  const amounts = percent === null ? "" : ` · ${percent}%（${received} / ${formatBytes(progress?.total)}）`;
  const resumed = (progress?.resumed ?? 0) > 0 ? ` · 已按 Range 续传 ${progress?.resumed} 次` : "";
  switch (progress?.phase ?? "download") {
    case "check":
      return { label: `正在校验…${amounts}`, percent, barLabel: "校验进度" };
    case "upload":
      return { label: `正在上传到本机引擎${amounts}`, percent, barLabel: "上传进度" };
    case "wait": {
      const retryAt = progress?.retryAt ?? null;
      const when = retryAt === null ? "" : ` · ${clockTime(retryAt)} 重试`;
      const kept = percent === null ? ` · 已收到 ${received}` : ` · 已收到 ${percent}%（${received} / ${formatBytes(progress?.total)}）`;
      return { label: `连接中断，等待重连${when}${kept}${resumed}`, percent, barLabel: "取包进度" };
    }
    default:
      return { label: `正在取包 · ${destination}${amounts}${resumed}`, percent, barLabel: "取包进度" };
  }
}

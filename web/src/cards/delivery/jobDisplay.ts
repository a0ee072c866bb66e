/**
 * What the delivery card shows of the platform's extraction job, and the
 * small text formats it uses for sizes, hashes, expiry times and modes.
 */
import { asFiniteNumber, asObject, asText, nonEmptyText, type PlainObject } from "../../values";
import { MONTH_DAY_TIME } from "../../widgets/format";
import { formatCount } from "../shared/text";
import { parseTimestamp } from "../shared/timestamps";
import {
  DELIVERY_STATUS_LABELS,
  EXTRACTION_ERROR_TEXTS,
  JOB_FAILURE_TEXTS,
  JOB_STATUS_LABELS,
  isFailedJobStatus,
} from "../shared/labels";

// ---------------------------------------------------------------- formats

const KB = 1024;

/** "512 B", "1.5 KB", "3.2 MB", "1.25 GB"; "—" for a negative or missing size. */
export function formatBytes(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "—";
  if (n < KB) return `${n} B`;
  if (n < KB ** 2) return `${(n / KB).toFixed(1)} KB`;
  if (n < KB ** 3) return `${(n / KB ** 2).toFixed(1)} MB`;
  return `${(n / KB ** 3).toFixed(2)} GB`;
}

/** Up to 20 characters as they are; longer: the first 10, "…", the last 8. */
export function abbreviateHash(hash: string): string {
  return hash.length <= 20 ? hash : `${hash.slice(0, 10)}…${hash.slice(-8)}`;
}

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

/** How long until the package expires, with the local date. */
export function expiryText(expiresAt: string, now: number = Date.now()): string {
  if (expiresAt === "") return "—";
  const at = parseTimestamp(expiresAt);
  if (Number.isNaN(at)) return expiresAt;
  const date = MONTH_DAY_TIME.format(at);
  const left = at - now;
  if (left <= 0) return `已过期（${date}）`;
  if (left >= DAY_MS) return `${Math.round(left / DAY_MS)} 天后过期（${date}）`;
  return `${Math.max(1, Math.floor(left / HOUR_MS))} 小时内过期（${date}）`;
}

const MODE_TEXTS: Readonly<Record<string, string>> = { proxy: "proxy · 平台代理分片下载", direct: "direct · 直连交付区" };

export function modeText(mode: string): string {
  if (mode === "") return "—";
  return Object.hasOwn(MODE_TEXTS, mode) ? (MODE_TEXTS[mode] as string) : mode;
}

// ---------------------------------------------------------------- job detail

/** The parts of the platform's job detail that the card reads. */
export interface JobDetailView {
  readonly status: string;
  readonly deliveryStatus: string;
  readonly errorCode: string;
  /** Trimmed, or empty. */
  readonly errorMessage: string;
  readonly queuePosition: number | null;
  readonly progress: unknown;
}

export function readJobDetail(detail: unknown): JobDetailView {
  const record = asObject(detail) ?? {};
  return {
    status: asText(record.status),
    deliveryStatus: asText(record.delivery_status),
    errorCode: asText(record.error_code),
    errorMessage: asText(record.error_message_safe).trim(),
    queuePosition: asFiniteNumber(record.queue_position),
    progress: record.progress,
  };
}

const statusLabel = (status: string): string => JOB_STATUS_LABELS[status] ?? status;

/** "已成功 · succeeded"; "读取中…" before the first answer. */
export function statusLine(status: string): string {
  return status === "" ? "读取中…" : `${statusLabel(status)} · ${status}`;
}

/** The delivery status in words, with what a failed or half-done job means for it. */
export function deliveryText(status: string, deliveryStatus: string): string {
  if (deliveryStatus === "pending" && isFailedJobStatus(status)) return "不会交付";
  if (deliveryStatus === "pending" && status === "succeeded") return "待交付 · 包体落交付区中";
  return DELIVERY_STATUS_LABELS[deliveryStatus] ?? deliveryStatus;
}

/** The job ended and no package will come. */
export function endedWithoutPackage(descriptorKnown: boolean, status: string): boolean {
  return !descriptorKnown && isFailedJobStatus(status);
}

function normalisePercent(x: number): number {
  return Math.min(100, Math.max(0, x <= 1 ? x * 100 : x));
}

const PERCENT_KEYS = ["percent", "pct", "progress", "ratio", "completion"];
const DONE_KEYS = ["done_batches", "completed_batches", "completed", "done"];
const TOTAL_KEYS = ["total_batches", "total"];

const firstPresent = (record: PlainObject, keys: readonly string[]): unknown =>
  record[keys.find((key) => record[key] !== undefined && record[key] !== null) ?? ""];

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** The job's progress in per cent (0 to 100), or null when it gives none. */
export function progressPercent(progress: unknown): number | null {
  if (isNumber(progress)) return normalisePercent(progress);
  const record = asObject(progress);
  if (record === null) return null;
  const direct = PERCENT_KEYS.map((key) => record[key]).find(isNumber);
  if (direct !== undefined) return normalisePercent(direct);
  const done = firstPresent(record, DONE_KEYS);
  const total = firstPresent(record, TOTAL_KEYS);
  if (isNumber(done) && isNumber(total) && total > 0) return Math.min(100, Math.max(0, (done / total) * 100));
  return null;
}

/** The progress as text, for a job that gives no per cent. */
export function progressText(progress: unknown): string | null {
  if (isNumber(progress)) return String(progress);
  if (typeof progress === "string") return progress === "" ? null : progress;
  const record = asObject(progress);
  if (record === null) return null;
  const shown = Object.entries(record)
    .filter(([, value]) => ["number", "string", "boolean"].includes(typeof value))
    .slice(0, 4);
  return shown.length === 0 ? null : shown.map(([key, value]) => `${key}=${String(value)}`).join(" · ");
}

/** The package id: the card's, else the one in the job's result. */
export function packageIdOf(cardPackageId: unknown, detail: unknown): string | null {
  if (typeof cardPackageId === "string" && cardPackageId !== "") return cardPackageId;
  const fromResult = asObject(asObject(detail)?.result)?.package_id;
  return nonEmptyText(fromResult);
}

export interface PackageFile {
  readonly name: string;
  readonly size: number | null;
}

/** The files the job's result lists; nameless items are left out. */
export function filesOf(detail: unknown): PackageFile[] {
  const files = asObject(asObject(detail)?.result)?.files;
  if (!Array.isArray(files)) return [];
  const read: PackageFile[] = [];
  for (const item of files as unknown[]) {
    if (typeof item === "string") {
      read.push({ name: item, size: null });
      continue;
    }
    const record = asObject(item);
    if (record === null) continue;
    const name = [record.name, record.path].find((v): v is string => typeof v === "string");
    if (name === undefined) continue;
    const size = [record.size_bytes, record.size].find(isNumber) ?? null;
    read.push({ name, size });
  }
  return read;
}

// ---------------------------------------------------------------- limit report

export interface LimitExceededInfo {
  readonly code: "dataset_limit_exceeded";
  readonly which: "rows" | "bytes";
  readonly limit: number;
  readonly rows_seen: number;
  readonly batches_done: number;
  readonly batches_total: number;
  readonly template_id: string;
}

const LIMIT_CODE = "dataset_limit_exceeded";

function parsedCandidate(value: unknown): PlainObject | null {
  if (typeof value !== "string") return asObject(value);
  try {
    return asObject(JSON.parse(value) as unknown);
  } catch {
    return null;
  }
}

/** The template limit that stopped the job, read from `error` or `error_detail` (JSON text or object). */
export function limitReportOf(detail: unknown): LimitExceededInfo | null {
  const record = asObject(detail) ?? {};
  const outer = [record.error, record.error_detail].map(parsedCandidate).filter((c) => c !== null);
  const nested = outer.map((c) => asObject(c.detail)).filter((c) => c !== null);
  for (const candidate of [...outer, ...nested]) {
    const code = candidate.code ?? record.error_code;
    const { which, limit } = candidate;
    if (code !== LIMIT_CODE || (which !== "rows" && which !== "bytes") || !isNumber(limit)) continue;
    const count = (value: unknown) => (isNumber(value) ? value : 0);
    return {
      code: LIMIT_CODE,
      which,
      limit,
      rows_seen: count(candidate.rows_seen),
      batches_done: count(candidate.batches_done),
      batches_total: count(candidate.batches_total),
      template_id: asText(candidate.template_id),
    };
  }
  return null;
}

/** What the seed for reopening the dataset card carries. */
export interface DatasetSeed {
  readonly database_id?: string;
  readonly template_id: string;
  readonly params: PlainObject;
  readonly driver_template_id: string | null;
  readonly driver_params: PlainObject;
}

const ADVICE: readonly (readonly [string, string])[] = [
  ["max_stays", "减少 max_stays"],
  ["max_admissions", "减少 max_admissions"],
  ["max_rows", "减少 max_rows"],
  ["window_hours", "缩短 window_hours"],
  ["lookback_hours", "缩短 lookback_hours"],
  ["cycles", "少选几个 cycles"],
  ["modules", "少选几个 modules"],
  ["extra_modules", "少选几个 extra_modules"],
  ["waves", "少选几个 waves"],
  ["cohorts", "少选几个 cohorts"],
  ["years", "缩小 years 范围"],
  ["year_from", "缩小 year_from–year_to 范围"],
  ["itemids", "少选几个 itemids"],
  ["age_min", "收窄年龄范围"],
];

const GENERAL_ADVICE = "缩小参数：收窄筛选范围";

/** How to narrow the parameters the seed carries, at most three hints. */
export function adviceFor(seed: DatasetSeed | null): string {
  if (seed === null) return GENERAL_ADVICE;
  const present = (name: string) => Object.hasOwn(seed.params, name) || Object.hasOwn(seed.driver_params, name);
  const hints = ADVICE.filter(([name]) => present(name)).map(([, hint]) => hint);
  return hints.length === 0 ? GENERAL_ADVICE : `缩小参数：${hints.slice(0, 3).join(" / ")}`;
}

const WHICH_NAMES: Readonly<Record<string, string>> = { rows: "行数", bytes: "字节数" };

const failureTitle = (status: string): string =>
  isFailedJobStatus(status) ? JOB_FAILURE_TEXTS[status] : "取数作业已终止";

/** The lines of the limit panel, ready to show. */
export function limitPanelTexts(info: LimitExceededInfo, status: string) {
  const rows = info.which === "rows";
  const percent = rows && info.limit > 0 ? Math.round(Math.min(100, (info.rows_seen / info.limit) * 100)) : null;
  const limit = rows ? formatCount(info.limit) : formatBytes(info.limit);
  const stoppedAt = Math.min(info.batches_done + 1, info.batches_total);
  return {
    title: `${failureTitle(status)} · 触到模板上限 · ${LIMIT_CODE}${info.template_id === "" ? "" : ` · ${info.template_id}`}`,
    trigger: `which=${info.which} · ${WHICH_NAMES[info.which] ?? info.which}上限 ${limit}`,
    extracted:
      formatCount(info.rows_seen) +
      (rows ? ` / ${formatCount(info.limit)} 行` : " 行") +
      (percent === null ? "" : `（${percent}%）`),
    batches:
      `${formatCount(info.batches_done)} / ${formatCount(info.batches_total)} 批` +
      (info.batches_total > 0 ? `（停在第 ${stoppedAt} 批）` : ""),
    /** The fill of the warning bar; null shows none. */
    percent,
  };
}

function paramValueText(value: unknown): string {
  if (Array.isArray(value)) return `[${value.length}]`;
  return typeof value === "object" && value !== null ? JSON.stringify(value) : String(value);
}

/** "沿用：" what the seed brings back to the dataset card. */
export function seedNote(seed: DatasetSeed): string {
  const driver = seed.driver_template_id === null ? "" : ` + 驱动 ${seed.driver_template_id}（自动附带）`;
  const params = Object.entries(seed.params);
  const shown = params.slice(0, 4).map(([name, value]) => `${name}=${paramValueText(value)}`);
  const list = shown.length === 0 ? "" : ` · 参数 ${shown.join(" · ")}${params.length > 4 ? " …" : ""}`;
  return `沿用：${seed.template_id}${driver}${list}`;
}

/** Title and hint of the panel of a job that ended without a package and without a limit report. */
export function generalPanelTexts(status: string, errorCode: string) {
  const hint = Object.hasOwn(EXTRACTION_ERROR_TEXTS, errorCode) ? EXTRACTION_ERROR_TEXTS[errorCode] : undefined;
  return {
    title: `${failureTitle(status)}${errorCode === "" ? "" : ` · ${errorCode}`}`,
    hint: hint ?? "交付包不会产生，本机不受影响。可回 C03 调整取数规格后重新报价。",
  };
}

/** Label tables that the dataset and delivery cards share, so each text exists once. */

import { cardCode } from "../definition";

/**
 * A frozen table without a prototype, so that a status the platform invents
 * (say "constructor") finds no label rather than an inherited function.
 */
function table<K extends string>(entries: Readonly<Record<K, string>>): Readonly<Record<K, string>> {
  return Object.freeze(Object.assign(Object.create(null) as Record<K, string>, entries));
}

/** A dataset job's status as the user reads it. */
export const JOB_STATUS_LABELS: Readonly<Record<string, string>> = table({
  queued: "排队中",
  pending: "排队中",
  accepted: "已受理",
  running: "生成中",
  processing: "生成中",
  succeeded: "已成功",
  delivered: "已交付",
  failed: "已失败",
  expired: "已过期",
  cancelled: "已取消",
  blocked: "已阻断",
});

/** A dataset package's delivery status as the user reads it. */
export const DELIVERY_STATUS_LABELS: Readonly<Record<string, string>> = table({
  pending: "待交付",
  preparing: "打包中",
  delivering: "交付中",
  delivered: "已落交付区",
  expired: "已过期",
  failed: "交付失败",
});

/** The dataset job statuses after which no package will come. */
export const FAILED_JOB_STATUSES = ["blocked", "failed", "cancelled", "expired"] as const;

export type FailedJobStatus = (typeof FAILED_JOB_STATUSES)[number];

/** What the card says when a dataset job ends in one of the failed statuses. */
export const JOB_FAILURE_TEXTS: Readonly<Record<FailedJobStatus, string>> = table({
  blocked: "取数作业被阻断",
  failed: "取数作业失败",
  cancelled: "取数作业已取消",
  expired: "取数作业已过期",
});

/** True for a dataset job status after which no package will come. */
export function isFailedJobStatus(status: unknown): status is FailedJobStatus {
  return typeof status === "string" && (FAILED_JOB_STATUSES as readonly string[]).includes(status);
}

/** What the user can do about the platform's extraction error codes. */
export const EXTRACTION_ERROR_TEXTS: Readonly<Record<string, string>> = table({
  template_sql_error: "该模板引用了数据仓库里不存在的列，属平台缺陷，已记录；换一个模板或稍后重试。",
  batch_timeout: "抽取超时，可缩小 waves / 年龄范围后重试。",
  batch_failed: "抽取失败。",
  dataset_limit_exceeded: `抽取量触到模板上限，作业已停机；缩小参数后回 ${cardCode("dataset_spec")} 重新报价。`,
});

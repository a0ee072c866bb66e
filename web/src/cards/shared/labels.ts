/** Label tables of dataset jobs and deliveries. */

export { LIVE_STATUSES } from "../../projects/model";

export const JOB_STATUS_LABELS: Readonly<Record<string, string>> = {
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
};

export const DELIVERY_STATUS_LABELS: Readonly<Record<string, string>> = {
  pending: "待交付",
  preparing: "打包中",
  delivering: "交付中",
  delivered: "已落交付区",
  expired: "已过期",
  failed: "交付失败",
};

export const FAILED_JOB_STATUSES: readonly string[] = ["blocked", "failed", "cancelled", "expired"];

export const JOB_FAILURE_TEXTS: Readonly<Record<string, string>> = {
  blocked: "取数作业被阻断",
  failed: "取数作业失败",
  cancelled: "取数作业已取消",
  expired: "取数作业已过期",
};

export const EXTRACTION_ERROR_TEXTS: Readonly<Record<string, string>> = {
  template_sql_error: "该模板引用了数据仓库里不存在的列，属平台缺陷，已记录；换一个模板或稍后重试。",
  batch_timeout: "抽取超时，可缩小 waves / 年龄范围后重试。",
  batch_failed: "抽取失败。",
  dataset_limit_exceeded: "抽取量触到模板上限，作业已停机；缩小参数后回 C03 重新报价。",
};

/** A table's label, or the key itself when the table has none. */
export function labelOf(table: Readonly<Record<string, string>>, key: string): string {
  return Object.hasOwn(table, key) ? (table[key] as string) : key;
}

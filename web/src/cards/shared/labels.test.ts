import { describe, expect, it } from "vitest";
import {
  DELIVERY_STATUS_LABELS,
  EXTRACTION_ERROR_TEXTS,
  FAILED_JOB_STATUSES,
  JOB_FAILURE_TEXTS,
  JOB_STATUS_LABELS,
  isFailedJobStatus,
} from "./labels";

describe("JOB_STATUS_LABELS", () => {
  it.each([
    ["queued", "排队中"],
    ["pending", "排队中"],
    ["accepted", "已受理"],
    ["running", "生成中"],
    ["processing", "生成中"],
    ["succeeded", "已成功"],
    ["delivered", "已交付"],
    ["failed", "已失败"],
    ["expired", "已过期"],
    ["cancelled", "已取消"],
    ["blocked", "已阻断"],
  ])("%s reads %s", (status, label) => {
    expect(JOB_STATUS_LABELS[status]).toBe(label);
  });

  it("names no other status", () => {
    expect(Object.keys(JOB_STATUS_LABELS)).toHaveLength(11);
    expect(JOB_STATUS_LABELS["toString"]).toBeUndefined();
    expect(EXTRACTION_ERROR_TEXTS["constructor"]).toBeUndefined();
  });
});

describe("DELIVERY_STATUS_LABELS", () => {
  it("holds the six delivery statuses", () => {
    expect(DELIVERY_STATUS_LABELS).toEqual({
      pending: "待交付",
      preparing: "打包中",
      delivering: "交付中",
      delivered: "已落交付区",
      expired: "已过期",
      failed: "交付失败",
    });
  });
});

describe("failed dataset jobs", () => {
  it.each([
    ["blocked", true, "取数作业被阻断"],
    ["failed", true, "取数作业失败"],
    ["cancelled", true, "取数作业已取消"],
    ["expired", true, "取数作业已过期"],
    ["running", false, undefined],
    ["delivered", false, undefined],
    [undefined, false, undefined],
  ])("%s: failed %s", (status, failed, text) => {
    expect(isFailedJobStatus(status)).toBe(failed);
    if (isFailedJobStatus(status)) expect(JOB_FAILURE_TEXTS[status]).toBe(text);
  });

  it("has a failure text for every failed status", () => {
    expect(Object.keys(JOB_FAILURE_TEXTS).sort()).toEqual([...FAILED_JOB_STATUSES].sort());
  });
});

describe("EXTRACTION_ERROR_TEXTS", () => {
  it.each([
    ["template_sql_error", "该模板引用了数据仓库里不存在的列，属平台缺陷，已记录；换一个模板或稍后重试。"],
    ["batch_timeout", "抽取超时，可缩小 waves / 年龄范围后重试。"],
    ["batch_failed", "抽取失败。"],
    ["dataset_limit_exceeded", "抽取量触到模板上限，作业已停机；缩小参数后回 C03 重新报价。"],
  ])("%s", (code, text) => {
    expect(EXTRACTION_ERROR_TEXTS[code]).toBe(text);
  });
});

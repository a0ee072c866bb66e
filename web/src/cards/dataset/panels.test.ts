import { describe, expect, it } from "vitest";
import { RequestError } from "../../api/errors";
import type { StorageStatus } from "./catalogue";
import { blockedWarning, limitEntries, storageView, type Rich } from "./panels";
import { driverHintFrom, errorPanel, type ErrorContext } from "./refusals";

const flat = (rich: Rich | null) => (rich ?? []).map((part) => (typeof part === "string" ? part : `\`${part.code}\``)).join("");

const STORAGE: StorageStatus = {
  backend: "s3",
  healthy: true,
  quota_bytes: 10 * 1024 ** 3,
  used_bytes: 9.5 * 1024 ** 3,
  ttl_days: 7,
  degraded: false,
  oldest_expires_at: "not a date",
};
const context = (more: Partial<ErrorContext> = {}): ErrorContext => ({
  effectiveId: "labs",
  driver: { id: null, template: null, missing: false },
  templates: [{ template_id: "labs" }, { template_id: "core" }],
  storage: STORAGE,
  entitlementStatus: "ready",
  requiresAuthorization: false,
  ...more,
});
const refusal = (status: number, code: string, detail: Record<string, unknown> = {}) =>
  new RequestError(status, code, "平台拒绝", { code, message: "平台拒绝", ...detail });

const shown = (error: unknown, ctx = context()) => {
  const panel = errorPanel(error, ctx);
  if (panel === null) return null;
  return {
    head: flat(panel.head),
    lines: panel.lines.map(flat),
    note: panel.note === null ? null : flat(panel.note),
    buttons: panel.buttons.map((b) => `${b.label}${b.action === null ? "（disabled）" : `→${b.action}`}`),
  };
};

describe("the error panel for each refusal", () => {
  it.each<[string, unknown, ErrorContext, ReturnType<typeof shown>]>([
    [
      "free_rule_violation",
      refusal(422, "free_rule_violation"),
      context(),
      { head: "422 free_rule_violation", lines: ["计费配置异常，已阻断。免费库出现非零数据价时不降级为收费路径，本次不入队、不扣费。"], note: null, buttons: ["提交抽取（已禁用）（disabled）", "重新报价→requote"] },
    ],
    [
      "estimated_limit_exceeded with its figures in the nested detail",
      refusal(422, "estimated_limit_exceeded", { detail: { which: "rows", estimate: 120000, limit: 100000 } }),
      context(),
      { head: "422 estimated_limit_exceeded", lines: ["rows 预估 120000 超过模板上限 100000。请缩小抽取范围（少选周期 / 模块，或收紧过滤参数）后重新报价。"], note: null, buttons: [] },
    ],
    [
      "estimated_limit_exceeded without figures",
      refusal(422, "estimated_limit_exceeded"),
      context(),
      { head: "422 estimated_limit_exceeded", lines: ["— 预估 — 超过模板上限 —。请缩小抽取范围（少选周期 / 模块，或收紧过滤参数）后重新报价。"], note: null, buttons: [] },
    ],
    [
      "storage_quota_exceeded with a known area",
      refusal(429, "storage_quota_exceeded"),
      context(),
      {
        head: "429 storage_quota_exceeded",
        lines: ["交付区剩余空间不足以容纳本次数据包（已用 9.50 GB / 10.00 GB）。作业不入队、不扣费；可等待旧包过期释放，或缩小抽取范围。", "最早一个包 not a date 过期。"],
        note: null,
        buttons: ["刷新配额→refresh-storage", "重新报价→requote"],
      },
    ],
    [
      "storage_quota_exceeded without a known area",
      refusal(429, "storage_quota_exceeded"),
      context({ storage: null }),
      { head: "429 storage_quota_exceeded", lines: ["交付区剩余空间不足以容纳本次数据包。作业不入队、不扣费；可等待旧包过期释放，或缩小抽取范围。"], note: null, buttons: ["刷新配额→refresh-storage", "重新报价→requote"] },
    ],
    [
      "quote_expired",
      refusal(409, "quote_expired"),
      context(),
      { head: "409 quote_expired", lines: ["报价已过期，系统回退到 `routed`（`revert_reason=system:quote_expired`），规格保留。重估免费。"], note: null, buttons: ["重新报价→requote"] },
    ],
    [
      "template_unavailable for missing modules",
      refusal(409, "template_unavailable", { context: { reason: "module_missing", modules: ["LAB_X", 3], available_modules: ["DEMO", "BMX"] } }),
      context(),
      { head: "409 template_unavailable · `reason=module_missing`", lines: ["所选模块在该库 / 周期未加载（worker 不会临时下载）：LAB_X。请取消勾选这些模块后重新报价。", "当前周期可用模块：DEMO、BMX"], note: null, buttons: ["重新报价→requote"] },
    ],
    [
      "template_unavailable for missing cycles",
      refusal(409, "template_unavailable", { reason: "cycle_missing", cycles: ["1999-2000"] }),
      context(),
      { head: "409 template_unavailable · `reason=cycle_missing`", lines: ["所选周期在仓库中未加载：1999-2000。请取消勾选这些周期后重新报价。"], note: null, buttons: ["重新报价→requote"] },
    ],
    [
      "template_unavailable for a pending index",
      refusal(409, "template_unavailable", { reason: "index_pending", template_id: "labs" }),
      context(),
      { head: "409 template_unavailable · `reason=index_pending`", lines: ["该模板所需的数据仓索引尚未建好（平台侧建索引中），暂不能报价；请换一个 `availability=ready` 的模板。 `labs`"], note: null, buttons: ["重新报价→requote"] },
    ],
    [
      "template_unavailable for another reason",
      refusal(409, "template_unavailable", { reason: "retired" }),
      context(),
      { head: "409 template_unavailable · `reason=retired`", lines: ["该模板当前不可用，请换一个模板或调整参数后重新报价。"], note: null, buttons: ["重新报价→requote"] },
    ],
    [
      "template_unavailable without a reason",
      refusal(409, "template_unavailable"),
      context(),
      { head: "409 template_unavailable · `reason=—`", lines: ["该模板当前不可用，请换一个模板或调整参数后重新报价。"], note: null, buttons: ["重新报价→requote"] },
    ],
    [
      "cohort_driver_required with the driver already attached",
      refusal(422, "cohort_driver_required", { template: "labs", driver: "core" }),
      context({ driver: { id: "core", template: { template_id: "core" }, missing: false } }),
      {
        head: "422 cohort_driver_required",
        lines: ["labs 是补充模板，只能与队列驱动模板 core 同批报价 / 提交（`templates=[驱动, 补充]`，驱动在前）， 单独提交不入队、不扣费。", "已自动附带 core（参数见上方「驱动模板（自动附带）」，可编辑），请重新报价。"],
        note: null,
        buttons: ["附带驱动模板并重新报价→requote"],
      },
    ],
    [
      "cohort_driver_required naming a catalogue driver not attached",
      refusal(422, "cohort_driver_required", { driver: "core" }),
      context(),
      {
        head: "422 cohort_driver_required",
        lines: ["labs 是补充模板，只能与队列驱动模板 core 同批报价 / 提交（`templates=[驱动, 补充]`，驱动在前）， 单独提交不入队、不扣费。", "已按服务端指示附带 core，请重新报价。"],
        note: null,
        buttons: ["附带驱动模板并重新报价→requote"],
      },
    ],
    [
      "cohort_driver_required naming a driver outside the catalogue",
      refusal(422, "cohort_driver_required", { template: "labs", driver: "gone" }),
      context(),
      {
        head: "422 cohort_driver_required",
        lines: ["labs 是补充模板，只能与队列驱动模板 gone 同批报价 / 提交（`templates=[驱动, 补充]`，驱动在前）， 单独提交不入队、不扣费。", "模板目录里没有 gone，无法自动附带；请刷新模板目录后重试，或换一个非补充模板。"],
        note: null,
        buttons: ["刷新模板目录→reload"],
      },
    ],
    [
      "cohort_driver_required naming a driver attached from it but outside the catalogue",
      refusal(422, "cohort_driver_required", { driver: "gone" }),
      context({ driver: { id: "gone", template: null, missing: true } }),
      {
        head: "422 cohort_driver_required",
        lines: ["labs 是补充模板，只能与队列驱动模板 gone 同批报价 / 提交（`templates=[驱动, 补充]`，驱动在前）， 单独提交不入队、不扣费。", "模板目录里没有 gone，无法自动附带；请刷新模板目录后重试，或换一个非补充模板。"],
        note: null,
        buttons: ["刷新模板目录→reload"],
      },
    ],
    [
      "dataset_authorization_required",
      refusal(403, "dataset_authorization_required"),
      context({ entitlementStatus: "pending", requiresAuthorization: true }),
      { head: "403 dataset_authorization_required", lines: ["受控库尚未授权：需完成资质承诺与管理员审核（四硬门任一未过即拒），本次不入队、不扣费。"], note: "当前 `entitlement_status=pending` ·`requires_authorization=true`", buttons: [] },
    ],
  ])("%s", (_case, error, ctx, expected) => {
    expect(shown(error, ctx)).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ["another code", refusal(500, "internal")],
    ["a network failure", new RequestError(0, "network_error", "网络不可达")],
    ["an error that is no platform refusal", new Error("x")],
    ["no error", null],
  ])("leaves %s to the general error box", (_case, error) => {
    expect(errorPanel(error, context())).toBeNull();
  });

  it("marks the cohort-driver panel for tests", () => {
    expect(errorPanel(refusal(422, "cohort_driver_required", { driver: "core" }), context())?.testId).toBe("cohort-driver-required");
  });
});

describe("learning a driver from a refusal", () => {
  it.each<[string, unknown, ReturnType<typeof driverHintFrom>]>([
    ["the named driver for the named template", refusal(422, "cohort_driver_required", { template: "x", driver: "core" }), { templateId: "x", driverId: "core" }],
    ["the effective template by default", refusal(422, "cohort_driver_required", { context: { driver: "core" } }), { templateId: "labs", driverId: "core" }],
    ["nothing without a driver", refusal(422, "cohort_driver_required", { driver: "" }), null],
    ["nothing from another code", refusal(422, "quote_expired", { driver: "core" }), null],
    ["nothing from a plain error", new Error("cohort_driver_required"), null],
  ])("takes %s", (_case, error, hint) => {
    expect(driverHintFrom(error, "labs")).toEqual(hint);
  });
});

describe("warnings and the delivery area", () => {
  it.each<[string, Record<string, unknown>, boolean, string, string, string[]]>([
    ["a template waiting for an index", { template_id: "a", availability: { status: "blocked", reason: "index_pending", requires_index: ["idx1"] } }, false, "模板暂不可用 · `availability=blocked` `reason=index_pending`", "所需数据仓索引尚未建好（平台侧建索引中）；请在上方换一个 `availability=ready` 的模板（报价按钮已禁用，不会入队、不扣费）。", ["idx1"]],
    ["a template with an unknown reason", { template_id: "a", availability: { status: "blocked", reason: "other" } }, false, "模板暂不可用 · `availability=blocked` `reason=other`", "该模板当前不能报价；请在上方换一个 `availability=ready` 的模板（报价按钮已禁用，不会入队、不扣费）。", []],
    ["a driver under legal review", { template_id: "core", availability: { status: "blocked", reason: "legal_review_pending" } }, true, "驱动模板暂不可用 · core `availability=blocked` `reason=legal_review_pending`", "待法务结论；补充模板必须与驱动同批，所以本模板也暂不能报价（报价按钮已禁用）。", []],
    ["a driver without a reason", { template_id: "core", availability: "blocked" }, true, "驱动模板暂不可用 · core `availability=blocked`", "队列驱动模板当前不能报价；补充模板必须与驱动同批，所以本模板也暂不能报价（报价按钮已禁用）。", []],
  ])("warns of %s", (_case, template, asDriver, head, text, waiting) => {
    const warning = blockedWarning(template, asDriver);
    expect([flat(warning.head), flat(warning.text), warning.waitingFor]).toEqual([head, text, waiting]);
  });

  const area = (more: Partial<StorageStatus>): StorageStatus => ({ ...STORAGE, ...more });
  it.each<[string, StorageStatus, number, boolean, string]>([
    ["a quota of 0 draws an empty bar", area({ quota_bytes: 0, used_bytes: 5 }), 0, false, "健康"],
    ["used above the quota draws a full bar", area({ quota_bytes: 10, used_bytes: 30 }), 100, true, "健康"],
    ["above 85 per cent warns", area({ quota_bytes: 1000, used_bytes: 851 }), 85.1, true, "健康"],
    ["85 per cent exactly does not", area({ quota_bytes: 1000, used_bytes: 850 }), 85, false, "健康"],
    ["a degraded area warns", area({ quota_bytes: 1000, used_bytes: 1, degraded: true }), 0.1, true, "健康 · 已降级"],
    ["an unhealthy area", area({ healthy: false, quota_bytes: 1000, used_bytes: 0 }), 0, false, "不可用"],
  ])("%s", (_case, storage, percent, warn, state) => {
    expect(storageView(storage)).toMatchObject({ percent, warn, state });
  });

  it("formats limits by their names", () => {
    expect(limitEntries({ limits: { max_rows: 1234567, max_bytes: 2048, package_size: 3 * 1024 ** 2, max_batches: 4, note: "x" } })).toEqual([
      ["max_rows", "1,234,567"],
      ["max_bytes", "2 KB"],
      ["package_size", "3.0 MB"],
      ["max_batches", "4"],
      ["note", "x"],
    ]);
  });
});



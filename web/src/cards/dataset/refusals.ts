/** Why the platform refused a quote or submit: the panel for each refusal code and the details it reads. */

import { RequestError } from "../../api/errors";
import { asObject, asTextList } from "../../values";
import { formatStamp, formatStorageBytes } from "./format";
import { templateIdOf, type Driver, type DriverHint, type StorageStatus, type Template } from "./catalogue";
import { code, type Rich } from "./panels";

function detailHolders(error: unknown): Readonly<Record<string, unknown>>[] {
  if (!(error instanceof RequestError)) return [];
  const detail = asObject(error.detail);
  if (detail === null) return [];
  return [detail, asObject(detail.detail), asObject(detail.context)].filter((d) => d !== null);
}

function detailValue(error: unknown, field: string): unknown {
  for (const holder of detailHolders(error)) {
    const value = holder[field];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

/** A field of a refusal's detail as text: a string, or a number written out; else null. */
export function detailText(error: unknown, field: string): string | null {
  const value = detailValue(error, field);
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return null;
}

/** The string items of a list field of a refusal's detail. */
function detailList(error: unknown, field: string): string[] {
  return asTextList(detailValue(error, field));
}

/** The driver a "cohort_driver_required" refusal names for the template, or null. */
export function driverHintFrom(error: unknown, effectiveId: string): DriverHint | null {
  if (!(error instanceof RequestError) || error.code !== "cohort_driver_required") return null;
  const driverId = detailText(error, "driver") ?? "";
  if (driverId === "") return null;
  return { templateId: detailText(error, "template") ?? effectiveId, driverId };
}

export type PanelAction = "requote" | "reload" | "refresh-storage" | "retry";

export interface PanelButton {
  readonly label: string;
  /** No action: the button is shown disabled. */
  readonly action: PanelAction | null;
}

export interface ErrorPanel {
  readonly code: string;
  /** A warning rather than a refusal. */
  readonly warn: boolean;
  readonly head: Rich;
  readonly lines: readonly Rich[];
  readonly note: Rich | null;
  readonly buttons: readonly PanelButton[];
  readonly testId: string | null;
}

/** What the error panel needs besides the error. */
export interface ErrorContext {
  readonly effectiveId: string;
  readonly driver: Driver;
  readonly templates: readonly Template[];
  readonly storage: StorageStatus | null;
  readonly entitlementStatus: string;
  readonly requiresAuthorization: boolean;
}

const REQUOTE: PanelButton = { label: "重新报价", action: "requote" };

function panel(code: string, head: Rich, lines: Rich[], buttons: PanelButton[] = [], more: Partial<ErrorPanel> = {}): ErrorPanel {
  return { code, warn: false, head, lines, note: null, buttons, testId: null, ...more };
}

const dash = (text: string | null) => text ?? "—";

function templateUnavailable(error: RequestError): ErrorPanel {
  const reason = detailText(error, "reason");
  const lines: Rich[] = [];
  if (reason === "module_missing") {
    lines.push([`所选模块在该库 / 周期未加载（worker 不会临时下载）：${detailList(error, "modules").join("、")}。请取消勾选这些模块后重新报价。`]);
    const available = detailList(error, "available_modules");
    if (available.length > 0) lines.push([`当前周期可用模块：${available.join("、")}`]);
  } else if (reason === "cycle_missing") {
    lines.push([`所选周期在仓库中未加载：${detailList(error, "cycles").join("、")}。请取消勾选这些周期后重新报价。`]);
    const available = detailList(error, "available_cycles");
    if (available.length > 0) lines.push([`已加载周期：${available.join("、")}`]);
  } else if (reason === "index_pending") {
    const templateId = detailText(error, "template_id");
    lines.push([
      "该模板所需的数据仓索引尚未建好（平台侧建索引中），暂不能报价；请换一个 ",
      code("availability=ready"),
      " 的模板。",
      ...(templateId === null ? [] : [" ", code(templateId)]),
    ]);
  } else {
    lines.push(["该模板当前不可用，请换一个模板或调整参数后重新报价。"]);
  }
  return panel("template_unavailable", ["409 template_unavailable · ", code(`reason=${dash(reason)}`)], lines, [REQUOTE]);
}

function cohortDriverRequired(error: RequestError, context: ErrorContext): ErrorPanel {
  const template = detailText(error, "template") ?? (context.effectiveId || "—");
  const driver = detailText(error, "driver") ?? "—";
  const inCatalogue = context.templates.some((t) => templateIdOf(t) === driver);
  let follow: string;
  // "Already attached" only for a driver the catalogue holds: a missing one is not drawn above.
  if (context.driver.id === driver && inCatalogue) follow = `已自动附带 ${driver}（参数见上方「驱动模板（自动附带）」，可编辑），请重新报价。`;
  else if (inCatalogue) follow = `已按服务端指示附带 ${driver}，请重新报价。`;
  else follow = `模板目录里没有 ${driver}，无法自动附带；请刷新模板目录后重试，或换一个非补充模板。`;
  return panel(
    "cohort_driver_required",
    ["422 cohort_driver_required"],
    [
      [`${template} 是补充模板，只能与队列驱动模板 ${driver} 同批报价 / 提交（`, code("templates=[驱动, 补充]"), "，驱动在前）， 单独提交不入队、不扣费。"],
      [follow],
    ],
    [inCatalogue ? { label: "附带驱动模板并重新报价", action: "requote" } : { label: "刷新模板目录", action: "reload" }],
    { testId: "cohort-driver-required" },
  );
}

/** The panel that explains a refused quote or submit, by the refusal's code; null for none. */
export function errorPanel(error: unknown, context: ErrorContext): ErrorPanel | null {
  if (error === null || error === undefined) return null;
  const refusal = error instanceof RequestError ? error : null;
  switch (refusal?.code) {
    case "free_rule_violation":
      return panel(
        "free_rule_violation",
        ["422 free_rule_violation"],
        [["计费配置异常，已阻断。免费库出现非零数据价时不降级为收费路径，本次不入队、不扣费。"]],
        [{ label: "提交抽取（已禁用）", action: null }, REQUOTE],
      );
    case "estimated_limit_exceeded": {
      const [which, estimate, limit] = ["which", "estimate", "limit"].map((f) => dash(detailText(error, f)));
      return panel("estimated_limit_exceeded", ["422 estimated_limit_exceeded"], [
        [`${which} 预估 ${estimate} 超过模板上限 ${limit}。请缩小抽取范围（少选周期 / 模块，或收紧过滤参数）后重新报价。`],
      ]);
    }
    case "storage_quota_exceeded": {
      const { storage } = context;
      const used = storage === null ? "" : `（已用 ${formatStorageBytes(storage.used_bytes)} / ${formatStorageBytes(storage.quota_bytes)}）`;
      const lines: Rich[] = [[`交付区剩余空间不足以容纳本次数据包${used}。作业不入队、不扣费；可等待旧包过期释放，或缩小抽取范围。`]];
      if (storage?.oldest_expires_at !== undefined) lines.push([`最早一个包 ${formatStamp(storage.oldest_expires_at)} 过期。`]);
      return panel("storage_quota_exceeded", ["429 storage_quota_exceeded"], lines, [
        { label: "刷新配额", action: "refresh-storage" },
        REQUOTE,
      ]);
    }
    case "quote_expired":
      return panel(
        "quote_expired",
        ["409 quote_expired"],
        [["报价已过期，系统回退到 ", code("routed"), "（", code("revert_reason=system:quote_expired"), "），规格保留。重估免费。"]],
        [REQUOTE],
        { warn: true },
      );
    case "template_unavailable":
      return templateUnavailable(refusal);
    case "cohort_driver_required":
      return cohortDriverRequired(refusal, context);
    case "dataset_authorization_required":
      return panel(
        "dataset_authorization_required",
        ["403 dataset_authorization_required"],
        [["受控库尚未授权：需完成资质承诺与管理员审核（四硬门任一未过即拒），本次不入队、不扣费。"]],
        [],
        {
          note: [
            "当前 ",
            code(`entitlement_status=${context.entitlementStatus || "—"}`),
            " ·",
            code(`requires_authorization=${context.requiresAuthorization}`),
          ],
        },
      );
    default:
      return null;
  }
}

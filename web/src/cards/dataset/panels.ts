/**
 * What the dataset request card's panels say: the blocked and
 * missing-driver warnings, the delivery area, the price lines, the quote's
 * countdown, the footer and the cost badge. Texts are lists of plain text and
 * code spans.
 */

import { formatCny } from "../../widgets/format";
import { asObject, asText } from "../../values";
import { availabilityOf, templateIdOf, type Driver, type StorageStatus, type Template } from "./catalogue";
import type { ExportPricing } from "./catalogue";
import { formatCount } from "../shared/text";
import { formatCountdown, formatStamp, formatStorageBytes, secondsLeft } from "./format";
import {
  baseLabel,
  breakdownOf,
  capOf,
  freeRuleOf,
  isFreeQuote,
  minimumTransferGb,
  num,
  quoteExpiry,
  quoteTotal,
  reuseOffer,
  templateLine,
  tierPrice,
  transferRateOf,
  type Quote,
} from "./quote";

/** A piece of text; code spans are shown in code style. */
export type Rich = readonly (string | { readonly code: string })[];

export const code = (text: string) => ({ code: text });

const AVAILABILITY_REASONS: Readonly<Record<string, string>> = {
  index_pending: "所需数据仓索引尚未建好（平台侧建索引中）",
  legal_review_pending: "待法务结论",
};

export interface BlockedWarning {
  readonly head: Rich;
  readonly text: Rich;
  readonly waitingFor: readonly string[];
}

function reasonText(template: Template, fallback: string): string {
  const { reason } = availabilityOf(template);
  return reason !== null && Object.hasOwn(AVAILABILITY_REASONS, reason) ? `${AVAILABILITY_REASONS[reason]}；` : fallback;
}

function availabilityTags(template: Template): Rich {
  const { reason } = availabilityOf(template);
  return [code("availability=blocked"), ...(reason === null ? [] : [" ", code(`reason=${reason}`)])];
}

/** Why the template (or its driver) cannot be quoted. */
export function blockedWarning(template: Template, asDriver: boolean): BlockedWarning {
  const waitingFor = availabilityOf(template).requiresIndex;
  if (asDriver) {
    return {
      head: [`驱动模板暂不可用 · ${templateIdOf(template)} `, ...availabilityTags(template)],
      text: [reasonText(template, "队列驱动模板当前不能报价；"), "补充模板必须与驱动同批，所以本模板也暂不能报价（报价按钮已禁用）。"],
      waitingFor,
    };
  }
  return {
    head: ["模板暂不可用 · ", ...availabilityTags(template)],
    text: [reasonText(template, "该模板当前不能报价；"), "请在上方换一个 ", code("availability=ready"), " 的模板（报价按钮已禁用，不会入队、不扣费）。"],
    waitingFor,
  };
}

export function missingDriverText(templateId: string, driverId: string): string {
  return `${templateId} 是补充模板，必须与队列驱动模板 ${driverId} 同批报价，但当前模板目录没有它； 请刷新模板目录，或换一个非补充模板（报价按钮已禁用）。`;
}

export function driverNote(templateId: string, driverId: string): string {
  return (
    `${templateId} 是补充模板（cohort_driver=${driverId}），只能与队列驱动同批报价 / 提交： ` +
    `请求里 templates=[${driverId}, ${templateId}]，驱动在前。驱动参数取默认值，可在下方修改； ` +
    "选中补充模板期间驱动不可移除（换成非补充模板即自动去掉）。"
  );
}

/** A template limit's value: bytes in the byte format, rows with separators, else as text. */
function limitText(name: string, value: unknown): string {
  if (typeof value === "number" && (name.includes("bytes") || name.includes("size"))) return formatStorageBytes(value);
  if (typeof value === "number" && name.includes("rows")) return formatCount(value);
  return typeof value === "string" ? value : (JSON.stringify(value) ?? "");
}

export function limitEntries(template: Template | null): [string, string][] {
  const limits = asObject(template?.limits);
  return limits === null ? [] : Object.entries(limits).map(([name, value]) => [name, limitText(name, value)]);
}

export interface StorageView {
  readonly state: string;
  readonly usage: string;
  /** Used share of the quota in per cent, one decimal, 0 to 100. */
  readonly percent: number;
  readonly warn: boolean;
  readonly ttlDays: number;
  readonly unhealthy: boolean;
}

export function storageView(storage: StorageStatus): StorageView {
  const share = storage.quota_bytes > 0 ? (storage.used_bytes / storage.quota_bytes) * 100 : 0;
  const percent = Math.round(Math.min(100, Math.max(0, share)) * 10) / 10;
  return {
    state: `${storage.healthy ? "健康" : "不可用"}${storage.degraded ? " · 已降级" : ""}`,
    usage: `${formatStorageBytes(storage.used_bytes)} / ${formatStorageBytes(storage.quota_bytes)}`,
    percent,
    warn: percent > 85 || storage.degraded,
    ttlDays: storage.ttl_days,
    unhealthy: !storage.healthy,
  };
}

export interface PriceLine {
  readonly key: string;
  readonly label: string;
  readonly small: string;
  readonly amount: string;
  /** Marks the per-template lines. */
  readonly perTemplate?: boolean;
}

function perTemplateLines(quote: Quote, driver: Driver, template: Template | null): PriceLine[] {
  if (driver.id === null) return [];
  const entries: [string, string, Template | null][] = [
    ["驱动模板（自动附带）", driver.id, driver.template],
    ["补充模板", templateIdOf(template), template],
  ];
  return entries.map(([label, id, entry]) => {
    const { rows, amount } = templateLine(quote, id);
    const unit = asText(entry?.unit);
    const small = `${id}${unit === "" ? "" : ` · unit=${unit}`}${rows === null ? "" : ` · 预估 ${formatCount(rows)} 行`}`;
    return { key: `template-${id}`, label, small, amount: amount === null ? "计入合计" : formatCny(amount), perTemplate: true };
  });
}

/** The lines of the price panel, top to bottom. */
export function priceLines(quote: Quote, pricing: ExportPricing | null, driver: Driver, template: Template | null): PriceLine[] {
  const breakdown = breakdownOf(quote) ?? {};
  const base = num(breakdown.base_cny);
  const tier = tierPrice(quote);
  const free = isFreeQuote(quote);
  const chargeStatus = asText(quote.charge_status);
  const rule = freeRuleOf(quote);
  const cap = capOf(quote, pricing);
  const capped = breakdown.capped_subtotal_cny;
  const rate = transferRateOf(quote, pricing);
  const sizeGb = typeof breakdown.estimated_size_gb === "number" ? breakdown.estimated_size_gb : null;
  const minimum = minimumTransferGb(quote);
  const baseSmall =
    baseLabel(quote) +
    (chargeStatus === "" ? "" : ` · charge_status=${chargeStatus}`) +
    (rule === null ? "" : ` · free_rules 命中 ${rule}`) +
    (breakdown.waived === true ? " · 已豁免" : "");
  const tierSmall =
    (cap === null ? "与基础价合计受封顶约束" : `与基础价合计封顶 ${formatCny(cap)}`) +
    (typeof capped === "number" && capped < base + tier ? ` · 已封顶至 ${formatCny(capped)}` : "");
  const transferSmall =
    (rate === null ? "按价目表传输单价计" : `${rate} 元/GB`) +
    `，按压缩后包体计（预估 ${sizeGb ?? "—"} GB` +
    (minimum !== null && sizeGb !== null && minimum > sizeGb ? `，不足 ${minimum} GB 按 ${minimum} GB 起计` : "") +
    "），不受封顶约束" +
    (breakdown.transfer_waived === true ? " · 已豁免" : "");
  return [
    ...perTemplateLines(quote, driver, template),
    { key: "base", label: "基础价", small: baseSmall, amount: formatCny(base) },
    { key: "tier", label: "行数 / 体积档位价", small: tierSmall, amount: formatCny(tier) },
    { key: "transfer", label: "传输费", small: transferSmall, amount: formatCny(num(breakdown.transfer_cny)) },
    {
      key: "total",
      label: "合计",
      small: free ? "本库数据集导出免费，基础价与传输费同免 · 不写 ledger、无余额门" : "最终按交付时包体实际字节结算",
      amount: free ? "免费" : formatCny(quoteTotal(quote)),
    },
  ];
}

export interface ExpiryView {
  /** "剩 mm:ss", "已过期", or the expiry as written when it cannot be read. */
  readonly text: string;
  readonly expired: boolean;
  /** False without a readable expiry. */
  readonly counting: boolean;
}

export function expiryView(quote: Quote | null, now: number): ExpiryView {
  const expiry = quoteExpiry(quote);
  if (Number.isNaN(expiry)) return { text: formatStamp(quote?.expires_at), expired: false, counting: false };
  if (expiry - now <= 0) return { text: "已过期", expired: true, counting: true };
  return { text: `剩 ${formatCountdown(secondsLeft(expiry, now))}`, expired: false, counting: true };
}

/** The price in the footer: "免费" or "报价 {total}", with the time left while an expiry is known. */
export function footerPrice(quote: Quote, now: number): string {
  const price = isFreeQuote(quote) ? "免费" : `报价 ${formatCny(quoteTotal(quote))}`;
  const expiry = expiryView(quote, now);
  if (!expiry.counting) return price;
  return `${price} · ${expiry.expired ? "已过期" : expiry.text}`;
}

export function declarationText(quote: Quote): string {
  const amount = isFreeQuote(quote) ? "免费" : formatCny(quoteTotal(quote));
  const status = asText(quote.charge_status);
  return `我已核对规格并提交抽取；交付前可取消，交付后不退。本次 ${amount}${status === "" ? "" : `（charge_status=${status}）`}`;
}

export interface Badge {
  readonly kind: "est" | "free" | "q";
  readonly text?: string;
  readonly value?: number;
}

export function costBadge(quote: Quote | null): Badge {
  if (quote === null) return { kind: "est", text: "待报价" };
  if (reuseOffer(quote) !== null) return { kind: "free", text: "不重新报价 · 不扣费" };
  if (isFreeQuote(quote)) return { kind: "free" };
  return { kind: "q", value: quoteTotal(quote) };
}

export function reuseNote(reuseWindowDays: number | null): Rich {
  return [
    "改动任一参数即离开本分支：重新报价会得到带 ",
    code("price_breakdown"),
    " 的新报价（重估免费）。",
    ...(reuseWindowDays === null ? [] : [` 复用窗口 ${reuseWindowDays} 天。`]),
  ];
}

export function shortfallText(total: number, balance: number | null): string {
  return `：需 ${formatCny(total)}，当前 ${balance === null ? "—" : formatCny(balance)}；请先充值后再提交，提交按钮已禁用。`;
}

export function quoteIdNote(quote: Quote): string | null {
  const quoteId = asText(quote.quote_id);
  if (quoteId === "") return null;
  const hash = asText(quote.spec_hash);
  return `quote_id=${quoteId}${hash === "" ? "" : ` · spec_hash=${hash.slice(0, 12)}…`} · 改参数需重新报价（重估免费）`;
}

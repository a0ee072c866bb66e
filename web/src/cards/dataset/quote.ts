/** Readings of a platform quote: reuse offer, price lines, volume estimate, expiry and the balance gate. */

import type { Balance } from "../../api/platform";
import { asFiniteNumber, asObject, asObjectList, asText, type PlainObject } from "../../values";
import type { ExportPricing } from "./catalogue";
import { parseTimestamp } from "../shared/timestamps";
import { formatCount } from "../shared/text";
import { formatStorageBytes } from "./format";

export type Quote = PlainObject;

export interface ReuseOffer {
  readonly dataset_id: string;
  /** "—" when the platform names none. */
  readonly package_id: string;
  readonly finished_at: string;
  readonly expires_at: string;
}

/** A number, or 0 for anything else. */
export const num = (value: unknown) => asFiniteNumber(value) ?? 0;

export function breakdownOf(quote: Quote | null): PlainObject | null {
  return asObject(quote?.price_breakdown);
}

/** An already delivered dataset of the same template and parameters that the platform offers again. */
export function reuseOffer(quote: Quote | null): ReuseOffer | null {
  if (quote === null) return null;
  const reusable = asObject(quote.reusable);
  const datasetId = asText(reusable?.dataset_id);
  if (reusable === null || datasetId === "") return null;
  if (quote.status !== "reusable" && breakdownOf(quote) !== null) return null;
  return {
    dataset_id: datasetId,
    package_id: asText(reusable.package_id) || "—",
    finished_at: asText(reusable.finished_at),
    expires_at: asText(reusable.expires_at),
  };
}

/** A quote that states a price: it has a breakdown and is no reuse offer. */
export function isPricedQuote(quote: Quote | null): quote is Quote {
  return quote !== null && breakdownOf(quote) !== null && reuseOffer(quote) === null;
}

export function quoteTotal(quote: Quote | null): number {
  if (quote === null) return 0;
  const breakdown = breakdownOf(quote);
  return breakdown === null ? num(quote.estimated_cost) : num(breakdown.total_cny);
}

export function tierPrice(quote: Quote | null): number {
  const breakdown = breakdownOf(quote);
  return num(breakdown?.rows_tier_cny) + num(breakdown?.size_tier_cny);
}

/** A free-rule quote: every amount 0. */
export function isFreeQuote(quote: Quote | null): boolean {
  const breakdown = breakdownOf(quote);
  if (quote === null || breakdown === null || quote.charge_status !== "free_rule") return false;
  return [num(breakdown.base_cny), tierPrice(quote), num(breakdown.transfer_cny), quoteTotal(quote)].every((n) => n === 0);
}

export function capOf(quote: Quote | null, pricing: ExportPricing | null): number | null {
  return asFiniteNumber(quote?.subtotal_cap) ?? pricing?.cap ?? null;
}

export function transferRateOf(quote: Quote | null, pricing: ExportPricing | null): number | null {
  return asFiniteNumber(breakdownOf(quote)?.transfer_rate_cny_per_gb) ?? pricing?.transfer_rate ?? null;
}

export function freeRuleOf(quote: Quote | null): string | null {
  const rule = breakdownOf(quote)?.free_rule_hit;
  return typeof rule === "string" ? rule : null;
}

function pricingItems(quote: Quote | null): PlainObject[] {
  return asObjectList(quote?.pricing_breakdown);
}

/** `qty_gb` of the first "transfer" item: the volume charged at least. */
export function minimumTransferGb(quote: Quote | null): number | null {
  return asFiniteNumber(pricingItems(quote).find((item) => item.item === "transfer")?.qty_gb);
}

export function baseLabel(quote: Quote | null): string {
  const base = pricingItems(quote).find((item) => asText(item.item).startsWith("base."));
  if (base !== undefined) return asText(base.item);
  const tier = asObject(quote?.compliance)?.tier;
  if (typeof tier === "string") return `base.${tier}`;
  return `base.${asText(quote?.delivery_mode)}`;
}

const AMOUNT_KEYS = ["cny", "amount_cny", "total_cny", "amount"] as const;

export interface TemplateLine {
  readonly rows: number | null;
  /** The sum of the template's items, or null when none names it. */
  readonly amount: number | null;
}

/** Rows and amount of one template of a batch quote. */
export function templateLine(quote: Quote | null, templateId: string): TemplateLine {
  const rowsMap = asObject(quote?.estimated_rows);
  const rows = rowsMap !== null && Object.hasOwn(rowsMap, templateId) ? asFiniteNumber(rowsMap[templateId]) : null;
  const items = pricingItems(quote).filter((item) => item.template_id === templateId);
  const amount =
    items.length === 0
      ? null
      : items.reduce((sum, item) => {
          const key = AMOUNT_KEYS.find((k) => asFiniteNumber(item[k]) !== null);
          return sum + (key === undefined ? 0 : num(item[key]));
        }, 0);
  return { rows, amount };
}

function estimatedRows(quote: Quote): number | null {
  const fromEstimate = asFiniteNumber(asObject(quote.estimate)?.rows);
  if (fromEstimate !== null) return fromEstimate;
  const rows = quote.estimated_rows;
  if (typeof rows === "number") return asFiniteNumber(rows);
  const map = asObject(rows);
  if (map === null) return null;
  const numbers = Object.values(map).filter((v): v is number => typeof v === "number" && Number.isFinite(v));
  return numbers.length === 0 ? null : numbers.reduce((a, b) => a + b, 0);
}

/** "≈{size} / {rows} 行 / 分 {n} 批 · 估算", or null when the quote estimates nothing. */
export function volumeText(quote: Quote | null): string | null {
  if (quote === null) return null;
  const estimate = asObject(quote.estimate);
  const parts: string[] = [];
  const bytes = asFiniteNumber(quote.estimated_bytes);
  const sizeMb = asFiniteNumber(estimate?.size_mb);
  if (bytes !== null) parts.push(`≈${formatStorageBytes(bytes)}`);
  else if (sizeMb !== null) parts.push(`≈${sizeMb} MB`);
  const rows = estimatedRows(quote);
  if (rows !== null) parts.push(`${formatCount(rows)} 行`);
  const batches = asFiniteNumber(estimate?.batches);
  if (batches !== null) parts.push(`分 ${batches} 批`);
  if (parts.length === 0) return null;
  return parts.join(" / ") + (estimate?.is_exact === true ? "" : " · 估算");
}

/** The quote's expiry in milliseconds since the epoch, or NaN when it names none readable. */
export function quoteExpiry(quote: Quote | null): number {
  return parseTimestamp(quote?.expires_at);
}

/** True once a readable expiry has passed. */
export function isQuoteExpired(quote: Quote | null, now: number): boolean {
  const expiry = quoteExpiry(quote);
  return !Number.isNaN(expiry) && expiry - now <= 0;
}

/** A known balance below a total above 0. */
export function hasBalanceShortfall(total: number, balance: Balance | null): boolean {
  return balance !== null && total > 0 && balance.amount < total;
}

/** When the card may quote and submit, which footer it shows, and the order of its body. */

import type { Balance } from "../../api/platform";
import type { CardStatus } from "../../projects/model";
import { isBlocked, type Driver, type StorageStatus, type Template } from "./catalogue";
import { hasBalanceShortfall, isPricedQuote, isQuoteExpired, quoteTotal, reuseOffer, type Quote } from "./quote";

export type Busy = "quote" | "submit" | null;

export interface QuoteGate {
  readonly effective: Template | null;
  readonly driver: Driver;
  readonly busy: Busy;
  readonly storage: StorageStatus | null;
  readonly templateError: string | null;
  readonly driverError: string | null;
  /** The code of the last platform refusal, if any. */
  readonly lastErrorCode: string | null;
}

export function canQuote(gate: QuoteGate): boolean {
  return (
    gate.effective !== null &&
    gate.busy === null &&
    gate.storage?.healthy !== false &&
    gate.templateError === null &&
    gate.driverError === null &&
    gate.lastErrorCode !== "free_rule_violation" &&
    !isBlocked(gate.effective) &&
    !isBlocked(gate.driver.template) &&
    !gate.driver.missing
  );
}

export interface SubmitGate {
  readonly quote: Quote | null;
  readonly busy: Busy;
  readonly now: number;
  readonly lastErrorCode: string | null;
  readonly declared: boolean;
  readonly balance: Balance | null;
}

export function canSubmit(gate: SubmitGate): boolean {
  const { quote } = gate;
  return (
    isPricedQuote(quote) &&
    gate.busy === null &&
    !isQuoteExpired(quote, gate.now) &&
    gate.lastErrorCode !== "free_rule_violation" &&
    gate.declared &&
    !hasBalanceShortfall(quoteTotal(quote), gate.balance)
  );
}

/** "done" once closed; "reuse" for a reuse offer; "priced" or "expired" for a priced quote; else "none". */
export type FooterMode = "done" | "none" | "priced" | "expired" | "reuse";

export function footerMode(status: CardStatus, quote: Quote | null, now: number): FooterMode {
  if (status === "confirmed") return "done";
  if (reuseOffer(quote) !== null) return "reuse";
  if (!isPricedQuote(quote)) return "none";
  return isQuoteExpired(quote, now) ? "expired" : "priced";
}

/** The check that ends a quote before it is sent, as the error toast's text; null when the quote may go. */
export function quoteCheck(
  effective: Template | null,
  driver: Driver,
  templateError: string | null,
  driverError: string | null,
): string | null {
  if (effective === null) return "还没有可用模板";
  if (templateError !== null) return templateError;
  if (driverError !== null) return `驱动模板 ${driver.id ?? ""}：${driverError}`;
  if (driver.missing) return `模板目录里没有驱动模板 ${driver.id ?? ""}，无法同批报价`;
  return null;
}

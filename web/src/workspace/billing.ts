import { isChargeAmount } from "../cards/shared/cardOps";
import { roundCents } from "../cards/shared/cost";
import { asObject, asObjectList } from "../values";
import type { Card, ChargedSource, Project, Stage } from "../projects/model";

export interface LedgerRow {
  readonly id: string;
  readonly stage: Stage;
  readonly title: string;
  /** Yuan. */
  readonly amount: number;
  /** ISO time: when the card closed, else when it was created. */
  readonly at: string;
  readonly source: string;
}

const SOURCE_LABELS: Readonly<Record<ChargedSource, string>> = {
  ledger: "平台账本",
  estimated: "预估",
  none: "—",
};

function sourceLabel(source: string): string {
  return Object.hasOwn(SOURCE_LABELS, source) ? SOURCE_LABELS[source as ChargedSource] : "—";
}

function rowOf(card: Card): LedgerRow {
  return {
    id: card.id,
    stage: card.stage,
    title: card.title,
    amount: card.chargedCny as number,
    at: card.resolvedAt ?? card.createdAt,
    source: sourceLabel(card.chargedSource),
  };
}

/** The charged cards, earliest first. */
export function ledgerRows(project: Project): LedgerRow[] {
  return project.cards
    .filter((card) => isChargeAmount(card.chargedCny))
    .map(rowOf)
    .sort((a, b) => (a.at === b.at ? 0 : a.at < b.at ? -1 : 1));
}

/** What the project was charged beyond its cards: the chat's charges; never below 0. */
export function otherCharges(project: Project, rows: readonly LedgerRow[]): number {
  const cards = rows.reduce((sum, row) => sum + row.amount, 0);
  return Math.max(0, roundCents(project.chargedCny - cards));
}

/** A figure of the price sheet as given; "—" when it is missing. */
export function sheetValue(value: unknown): string {
  return typeof value === "string" || typeof value === "number" ? String(value) : "—";
}

export interface ModelPriceRow {
  readonly alias: string;
  readonly input: string;
  readonly output: string;
  readonly source: string;
}

export function modelPriceRows(sheet: unknown): ModelPriceRow[] {
  const models = asObject(asObject(asObject(sheet)?.effective_charge)?.models) ?? {};
  return Object.entries(models).map(([alias, entry]) => {
    const price = asObject(entry) ?? {};
    return {
      alias,
      input: `¥${sheetValue(price.input_cny_per_1k)}`,
      output: `¥${sheetValue(price.output_cny_per_1k)}`,
      source: sheetValue(price.source),
    };
  });
}

/** The transfer price line: the default per GB, then the overrides. */
export function transferText(exportSheet: Readonly<Record<string, unknown>>): string {
  const overrides = Object.entries(asObject(exportSheet.transfer_overrides) ?? {}).map(
    ([key, value]) => `${key} ¥${sheetValue(value)}/GB`,
  );
  return `¥${sheetValue(exportSheet.per_gb_transfer_cny)}/GB · ${overrides.length === 0 ? "无" : overrides.join("，")}`;
}

/** One pill per free rule. */
export function freeRuleTexts(exportSheet: Readonly<Record<string, unknown>>): string[] {
  return asObjectList(exportSheet.free_rules).map(
    (rule) => `${sheetValue(rule.database_id)} 免费${rule.waive_transfer === true ? " · 传输费同免" : " · 仍收传输费"}`,
  );
}

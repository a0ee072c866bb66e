import { PricingApi, type PriceSheet } from "../../api/platform";
import { modelFor, preferredModel } from "./compliance";
import { asFiniteNumber, asObject, asText } from "../../values";

/** Expected thousands of tokens per call: input, visible output, reasoning output. */
export interface TokenCoefficients {
  readonly tin: number;
  readonly vis: number;
  readonly reas: number;
}

export const AGENT_TOKEN_COEFFICIENTS = {
  intent_clarifier: { tin: 3.5, vis: 0.6, reas: 1.8 },
  chat_turn: { tin: 3, vis: 0.6, reas: 1.8 },
  database_router: { tin: 4.5, vis: 1.2, reas: 3.6 },
  dataset_planner: { tin: 6, vis: 1.5, reas: 4.5 },
  cleaning_proposer: { tin: 7, vis: 2, reas: 6 },
  imputation_advisor: { tin: 3, vis: 1.2, reas: 3.6 },
  method_selector: { tin: 7, vis: 2.5, reas: 7.5 },
  result_interpreter: { tin: 3.5, vis: 1.2, reas: 3.6 },
  report_writer: { tin: 4.5, vis: 1.5, reas: 4.5 },
} as const satisfies Readonly<Record<string, TokenCoefficients>>;

export type AgentId = keyof typeof AGENT_TOKEN_COEFFICIENTS;

/** One model's price as the sheet gives it, yuan per thousand tokens. */
export interface PriceEntry {
  readonly model: string;
  readonly input: number;
  readonly output: number;
  readonly source: string;
  readonly multiplier: number | null;
}

export interface CostEstimate {
  /** Yuan, rounded to cents. */
  readonly cny: number;
  readonly price: PriceEntry;
}

function priceOf(model: string, entry: unknown): PriceEntry | null {
  const record = asObject(entry);
  if (record === null) return null;
  const input = asFiniteNumber(record.input_cny_per_1k);
  const output = asFiniteNumber(record.output_cny_per_1k);
  // An entry without usable prices would make every estimate NaN.
  if (input === null || output === null) return null;
  return {
    model,
    input,
    output,
    source: asText(record.source),
    multiplier: asFiniteNumber(record.multiplier),
  };
}

/**
 * The price that applies to an agent's calls: the alias's own entry, else the
 * flat-rate model's, else the first listed; null when the sheet has none.
 */
export function priceFor(sheet: PriceSheet | null | undefined, agent: string): PriceEntry | null {
  const alias = modelFor(agent, preferredModel(sheet, agent));
  const models = asObject(asObject(asObject(sheet)?.effective_charge)?.models);
  if (models === null) return null;
  const flatRate = asText(asObject(sheet?.effective_charge)?.flat_rate_model);
  const candidates: unknown[] = [models[alias]];
  if (flatRate !== "") candidates.push(models[flatRate]);
  candidates.push(Object.values(models)[0]);
  for (const candidate of candidates) {
    if (candidate === undefined) continue;
    return priceOf(alias, candidate);
  }
  return null;
}

/** Rounds yuan to cents without binary-fraction surprises (2.2499999… must give 2.25). */
export function roundCents(amount: number): number {
  return Math.round(Number((amount * 100).toFixed(6))) / 100;
}

/**
 * The expected cost of `multiplier` calls of an agent; null without a
 * usable price or for an agent without coefficients.
 */
export function estimateCost(
  sheet: PriceSheet | null | undefined,
  agent: string,
  multiplier = 1,
): CostEstimate | null {
  const price = priceFor(sheet, agent);
  const coefficients = (AGENT_TOKEN_COEFFICIENTS as Readonly<Record<string, TokenCoefficients>>)[agent];
  if (price === null || coefficients === undefined) return null;
  const perCall = coefficients.tin * price.input + (coefficients.vis + coefficients.reas) * price.output;
  return { cny: roundCents(perCall * multiplier), price };
}

export interface SheetCache {
  /** The first successful sheet, remembered; a failure is not remembered. */
  load(): Promise<PriceSheet>;
  /** The remembered sheet, if any. */
  peek(): PriceSheet | null;
}

export function createSheetCache(fetchSheet: () => Promise<PriceSheet>): SheetCache {
  let remembered: PriceSheet | null = null;
  let pending: Promise<PriceSheet> | null = null;
  return {
    load() {
      if (remembered !== null) return Promise.resolve(remembered);
      // Callers that ask while a request is out share it.
      pending ??= fetchSheet().then(
        (sheet) => {
          remembered = sheet;
          pending = null;
          return sheet;
        },
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
    peek: () => remembered,
  };
}

const pageSheet = createSheetCache(() => PricingApi.sheet());

/** The platform's price sheet, remembered for the page's life once it has loaded. */
export function loadPricingSheet(): Promise<PriceSheet> {
  return pageSheet.load();
}

export function rememberedPricingSheet(): PriceSheet | null {
  return pageSheet.peek();
}

/** Paid AI actions need a balance of at least this many times their estimate. */
export const BALANCE_MARGIN = 1.2;

/** True when both are known and the balance is below the margin over the estimate. */
export function isBalanceShort(balance: number | null | undefined, estimate: number | null | undefined): boolean {
  if (balance === null || balance === undefined || estimate === null || estimate === undefined) return false;
  return balance < BALANCE_MARGIN * estimate;
}

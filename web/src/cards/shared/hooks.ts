import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import type { PriceSheet } from "../../api/platform";
import { patchCard } from "../../projects/model";
import type { ProjectUpdate } from "../types";
import { announceCard } from "./cardOps";
import { estimateCost, loadPricingSheet, rememberedPricingSheet, type PriceEntry } from "./cost";

export interface CostEstimateState {
  readonly est: number | null;
  readonly price: PriceEntry | null;
  readonly sheet: PriceSheet | null;
  readonly loading: boolean;
}

export interface PriceSheetState {
  /** Null until loaded. */
  readonly sheet: PriceSheet | null;
  /** The text of the last failed load, or null. */
  readonly error: string | null;
  /** Asks again after a failure. */
  readonly retry: () => void;
}

/** The platform's price sheet: the remembered one, else a fresh load, again on retry. */
export function usePriceSheet(): PriceSheetState {
  const [sheet, setSheet] = useState<PriceSheet | null>(rememberedPricingSheet);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (sheet !== null) return undefined;
    let live = true;
    loadPricingSheet().then(
      (loaded) => {
        if (live) setSheet(loaded);
      },
      (failure: unknown) => {
        if (live) setError(errorText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [sheet, attempt]);

  const retry = useCallback(() => {
    setError(null);
    setAttempt((n) => n + 1);
  }, []);

  return { sheet, error, retry };
}

/** The cost estimate of one call of an agent, from the remembered price sheet or a fresh load. */
export function useCostEstimate(agent: string): CostEstimateState {
  const { sheet, error } = usePriceSheet();
  if (sheet === null) return { est: null, price: null, sheet: null, loading: error === null };
  const estimate = estimateCost(sheet, agent);
  return { est: estimate?.cny ?? null, price: estimate?.price ?? null, sheet, loading: false };
}

/** Runs `action` once per view of the card, after its first render. */
export function useOnOpen(action: () => void): void {
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    action();
  });
}

/** Names the card in the chat once, as soon as the card is shown. */
export function useAnnounceCard(cardId: string, title: string, update: ProjectUpdate): void {
  useEffect(() => {
    update((project) => announceCard(project, { id: cardId, title }));
  }, [cardId, title, update]);
}

/** The estimate to write into the card, or null when the card's own one stands. */
export function estimateToSync(current: number | null, estimate: number | null, enabled: boolean): number | null {
  if (!enabled || estimate === null || estimate === current) return null;
  return estimate;
}

/** Keeps the card's `estCostCny` equal to the live estimate while `enabled`. */
export function useSyncCardEstimate(
  cardId: string,
  current: number | null,
  estimate: number | null,
  enabled: boolean,
  update: ProjectUpdate,
): void {
  const next = estimateToSync(current, estimate, enabled);
  useEffect(() => {
    if (next !== null) update(patchCard(cardId, { estCostCny: next }));
  }, [cardId, next, update]);
}

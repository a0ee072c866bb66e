import { useEffect, useState } from "react";
import type { PriceSheet } from "../../api/platform";
import { patchCard } from "../../projects/model";
import type { ProjectUpdate } from "../types";
import { announceCard } from "./cardOps";
import { estimateCost, loadPricingSheet, rememberedPricingSheet, type PriceEntry } from "./cost";

/** Announces the card in the chat once, as an effect of the card's component. */
export function useAnnounceCard(cardId: string, title: string, update: ProjectUpdate): void {
  useEffect(() => {
    update((project) => announceCard(project, { id: cardId, title }));
  }, [cardId, title, update]);
}

export interface CostEstimateState {
  readonly est: number | null;
  readonly price: PriceEntry | null;
  readonly sheet: PriceSheet | null;
  readonly loading: boolean;
}

/** The cost estimate of one call of an agent, from the remembered price sheet or a fresh load. */
export function useCostEstimate(agent: string): CostEstimateState {
  const [sheet, setSheet] = useState<PriceSheet | null>(rememberedPricingSheet);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (sheet !== null) return undefined;
    let live = true;
    loadPricingSheet().then(
      (loaded) => {
        if (live) setSheet(loaded);
      },
      () => {
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [sheet]);

  if (sheet === null) return { est: null, price: null, sheet: null, loading: !failed };
  const estimate = estimateCost(sheet, agent);
  return { est: estimate?.cny ?? null, price: estimate?.price ?? null, sheet, loading: false };
}

/** Keeps the card's stored estimate in step with the current one while enabled. */
export function useSyncCardEstimate(
  cardId: string,
  current: number | null,
  estimate: number | null,
  enabled: boolean,
  update: ProjectUpdate,
): void {
  useEffect(() => {
    if (!enabled || estimate === null || estimate === current) return;
    update(patchCard(cardId, { estCostCny: estimate }));
  }, [cardId, current, estimate, enabled, update]);
}

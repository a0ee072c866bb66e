import { useEffect, useState } from "react";
import type { PriceSheet } from "../../api/platform";
import { estimateCost, loadPricingSheet, rememberedPricingSheet, type PriceEntry } from "./cost";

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

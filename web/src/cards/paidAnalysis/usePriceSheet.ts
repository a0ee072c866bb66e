import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../api/errors";
import type { PriceSheet } from "../../api/platform";
import { loadPricingSheet, rememberedPricingSheet } from "../shared/cost";

export interface PriceSheetState {
  /** Null until loaded. */
  readonly sheet: PriceSheet | null;
  /** The text of the last failed load, or null. */
  readonly error: string | null;
  readonly retry: () => void;
}

/** The platform's price sheet, asked for when the card opens and again on retry. */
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

import { useOnOpen } from "./hooks";

// The cards whose loading runs in this page now.
const loading = new Set<string>();

/** True while this page is loading the card. */
export function isLoadingHere(cardId: string): boolean {
  return loading.has(cardId);
}

/** Runs the card's loading, marked as running in this page until it ends. */
export async function loadHere(cardId: string, load: () => Promise<void>): Promise<void> {
  loading.add(cardId);
  try {
    await load();
  } finally {
    loading.delete(cardId);
  }
}

/**
 * A card stored as loading whose loading does not run in this page was left so
 * by a page that closed or reloaded, and would wait for ever: it loads again
 * when shown.
 */
export function useResumeLoading(cardId: string, stored: boolean, load: () => void): void {
  useOnOpen(() => {
    if (stored && !isLoadingHere(cardId)) load();
  });
}

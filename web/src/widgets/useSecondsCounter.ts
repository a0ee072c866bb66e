import { useEffect, useState } from "react";

const TICK_MS = 1000;

/** Whole seconds since `active` last became true; 0 while it is false. */
export function useSecondsCounter(active: boolean): number {
  const [count, setCount] = useState(0);
  const [wasActive, setWasActive] = useState(active);
  // Switching on shows 0 in the very render that switches, not a count left from before.
  if (wasActive !== active) {
    setWasActive(active);
    setCount(0);
  }

  useEffect(() => {
    if (!active) return undefined;
    const start = Date.now();
    const ticker = setInterval(() => setCount(Math.round((Date.now() - start) / 1000)), TICK_MS);
    return () => clearInterval(ticker);
  }, [active]);

  return active ? count : 0;
}

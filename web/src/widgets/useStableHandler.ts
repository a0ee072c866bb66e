import { useCallback, useLayoutEffect, useRef } from "react";

/**
 * A handler whose identity never changes and that always calls the newest
 * `handler`, so that the memoised rows of a long list can take it without
 * rendering again each time their parent does.
 */
export function useStableHandler<A extends unknown[]>(handler: (...args: A) => void): (...args: A) => void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

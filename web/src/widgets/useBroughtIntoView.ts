import { useEffect, useRef } from "react";

/**
 * A ref for an element that scrolls into view (as little as needed) each
 * time `shown` changes: a message that appears away from where the user
 * acted, such as a failure at the top of a card after a press in its foot.
 */
export function useBroughtIntoView<E extends HTMLElement>(shown: unknown) {
  const ref = useRef<E>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [shown]);
  return ref;
}

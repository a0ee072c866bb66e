import { useEffect, useState } from "react";

/** More rows than a window shows at once. */
const FIRST_PAINTED_ROWS = 40;

/**
 * How many of a long table's `total` rows to render: the first `FIRST_PAINTED_ROWS` when it
 * mounts, all of them once those have been painted. A table of hundreds of
 * rows (one per column of a wide dataset) then opens as quickly as a short
 * one, and a frame later every row is in the page, for scrolling,
 * find-in-page and screen readers alike.
 */
export function useRowsAfterPaint(total: number): number {
  const [all, setAll] = useState(total <= FIRST_PAINTED_ROWS);
  useEffect(() => {
    if (all) return;
    // A frame's callbacks run before it is painted; a task queued from one runs after.
    let task: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      task = setTimeout(() => setAll(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(task);
    };
  }, [all]);
  return all ? total : Math.min(total, FIRST_PAINTED_ROWS);
}

import { useEffect, useState } from "react";
import { isPageHidden } from "../api/http";

/** Whether the page is hidden (minimised or behind another window), following every change. */
export function usePageHidden(): boolean {
  const [hidden, setHidden] = useState(isPageHidden);
  useEffect(() => {
    const follow = () => setHidden(isPageHidden());
    document.addEventListener("visibilitychange", follow);
    return () => document.removeEventListener("visibilitychange", follow);
  }, []);
  return hidden;
}

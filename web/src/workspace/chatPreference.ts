import { useCallback, useEffect, useState } from "react";

export const CHAT_COLLAPSED_KEY = "velde.chatCollapsed";
export const NARROW_WINDOW_QUERY = "(max-width:1180px)";

/** The stored choice: true for collapsed; null when none is stored or storage cannot be read. */
export function readChatPreference(): boolean | null {
  try {
    const stored = window.localStorage.getItem(CHAT_COLLAPSED_KEY);
    return stored === null ? null : stored === "1";
  } catch {
    return null;
  }
}

function writeChatPreference(collapsed: boolean): void {
  try {
    window.localStorage.setItem(CHAT_COLLAPSED_KEY, collapsed ? "1" : "0");
  } catch {
    // The choice then lasts only for this screen.
  }
}

function narrowQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(NARROW_WINDOW_QUERY) : null;
}

/**
 * Whether the chat panel is collapsed: the user's stored choice, else
 * whether the window is narrow, following the window while nothing is stored.
 */
export function useChatCollapsed(): readonly [boolean, () => void] {
  const [chosen, setChosen] = useState<boolean | null>(readChatPreference);
  const [narrow, setNarrow] = useState(() => narrowQuery()?.matches ?? false);

  useEffect(() => {
    if (chosen !== null) return undefined;
    const query = narrowQuery();
    if (query === null) return undefined;
    const follow = (event: MediaQueryListEvent) => setNarrow(event.matches);
    setNarrow(query.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [chosen]);

  const collapsed = chosen ?? narrow;
  const toggle = useCallback(() => {
    const next = !collapsed;
    writeChatPreference(next);
    setChosen(next);
  }, [collapsed]);

  return [collapsed, toggle] as const;
}

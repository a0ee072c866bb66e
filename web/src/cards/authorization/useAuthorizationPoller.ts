import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import { loadAuthorizationState, type AuthorizationState } from "./state";
import { reviewPollInterval } from "./time";

export interface PollerView {
  /** A poll is running. */
  readonly checking: boolean;
  /** When the last poll answered, or null. */
  readonly lastAt: number | null;
  /** The last failure, or the part of the last poll that failed. */
  readonly error: string | null;
  /** Polls at once and starts the schedule over. */
  readonly refresh: () => void;
}

export type LoadState = (databaseId: string, authorizationId: string | null) => Promise<AuthorizationState>;

/**
 * Follows a review while enabled: a poll at once, then one every minute for
 * the first half hour after submission and every 10 minutes after that.
 * A change of what is followed, or unmounting, cancels the cycle; an answer
 * that arrives afterwards is dropped, so a closed card is never changed by it.
 */
export function useAuthorizationPoller(
  enabled: boolean,
  databaseId: string,
  authorizationId: string | null,
  submittedAt: string | null,
  onSnapshot: (snapshot: AuthorizationState) => void,
  load: LoadState = loadAuthorizationState,
): PollerView {
  const [checking, setChecking] = useState(false);
  const [lastAt, setLastAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const latestOnSnapshot = useRef(onSnapshot);
  latestOnSnapshot.current = onSnapshot;
  const latestLoad = useRef(load);
  latestLoad.current = load;

  useEffect(() => {
    if (!enabled || databaseId === "") {
      setChecking(false);
      return undefined;
    }
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const poll = async () => {
      timer = null;
      setChecking(true);
      try {
        const snapshot = await latestLoad.current(databaseId, authorizationId);
        if (cancelled) return;
        setError(snapshot.partial_error);
        setLastAt(Date.now());
        latestOnSnapshot.current(snapshot);
      } catch (failure) {
        if (cancelled) return;
        setError(errorText(failure));
      }
      if (cancelled) return;
      setChecking(false);
      timer = setTimeout(() => void poll(), reviewPollInterval(submittedAt, Date.now()));
    };
    void poll();
    return () => {
      cancelled = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [enabled, databaseId, authorizationId, submittedAt, round]);

  const refresh = useCallback(() => setRound((n) => n + 1), []);
  return { checking, lastAt, error, refresh };
}

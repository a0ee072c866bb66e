import { useCallback, useEffect, useRef, useState } from "react";
import { CONFIRM_WINDOW_MS, IDLE, armStep, armedKeyOf, expireStep } from "./twoClick";

/** `arm(key)` returns true when the action of `key` is to be carried out now. */
export type Arm = (key: string) => boolean;

/**
 * Two-click confirmation: returns [arm, armedKey], where `armedKey` is the
 * key waiting for its second click, or null.
 */
export function useTwoClickConfirm(): readonly [Arm, string | null] {
  // The rule's state lives in a ref, so two clicks before a re-render still count as two.
  const state = useRef(IDLE);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [armedKey, setArmedKey] = useState<string | null>(null);

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  useEffect(() => stopTimer, [stopTimer]);

  const arm = useCallback<Arm>(
    (key) => {
      const outcome = armStep(state.current, key, Date.now());
      state.current = outcome.state;
      setArmedKey(armedKeyOf(outcome.state));
      stopTimer();
      const pending = outcome.state.pending;
      if (pending !== null) {
        timer.current = setTimeout(() => {
          timer.current = null;
          state.current = expireStep(state.current, pending.serial);
          setArmedKey(armedKeyOf(state.current));
        }, CONFIRM_WINDOW_MS);
      }
      return outcome.confirmed;
    },
    [stopTimer],
  );

  return [arm, armedKey] as const;
}

/**
 * The rule behind every committing button: the first click arms the button's
 * key, a second click on the same key within 4 s carries the action out.
 * Each arm carries its own serial number, so the time-out of an earlier arm
 * can never disarm a later one.
 */

export const CONFIRM_WINDOW_MS = 4000;

export interface PendingArm {
  readonly key: string;
  /** Milliseconds since the epoch. */
  readonly at: number;
  readonly serial: number;
}

export interface ArmState {
  readonly pending: PendingArm | null;
  readonly lastSerial: number;
}

export const IDLE: ArmState = Object.freeze({ pending: null, lastSerial: 0 });

export interface ArmOutcome {
  readonly state: ArmState;
  /** True when the caller is to carry the action out now. */
  readonly confirmed: boolean;
}

/** A click on the button of `key` at `now`. */
export function armStep(state: ArmState, key: string, now: number): ArmOutcome {
  const { pending } = state;
  if (pending !== null && pending.key === key && now - pending.at < CONFIRM_WINDOW_MS) {
    return { state: { ...state, pending: null }, confirmed: true };
  }
  const serial = state.lastSerial + 1;
  return { state: { pending: { key, at: now, serial }, lastSerial: serial }, confirmed: false };
}

/** The time-out of the arm numbered `serial`: it clears that arm only. */
export function expireStep(state: ArmState, serial: number): ArmState {
  return state.pending !== null && state.pending.serial === serial ? { ...state, pending: null } : state;
}

/** The key waiting for its second click, or null. */
export function armedKeyOf(state: ArmState): string | null {
  return state.pending?.key ?? null;
}

import { PLATFORM_API_ORIGIN } from "../runtime/config";
import { createPageEvents } from "./pageEvents";

/** Error codes with which the platform says the user's balance is used up. */
export const BALANCE_CODES: ReadonlySet<string> = new Set([
  "token_balance_insufficient",
  "insufficient_token_balance",
]);

/** The platform's top-up page; fixed, it does not follow `platformBase`. */
export const TOPUP_PAGE_URL = `${PLATFORM_API_ORIGIN}/hub?tab=points`;

export interface TopUpEvent {
  readonly code: string;
  readonly message: string;
  readonly status: 402;
  /** Milliseconds since the epoch when the event was raised. */
  readonly at: number;
}

const channel = createPageEvents<TopUpEvent>();

/** Tells the page that a platform call failed because the balance is used up. */
export const TopUpEvents = {
  subscribe: channel.subscribe,

  /** Raises an event for a 402 with a balance code; returns whether one was raised. */
  emit(status: number, code: string, message: string): boolean {
    if (status !== 402 || !BALANCE_CODES.has(code)) return false;
    channel.raise(Object.freeze({ code, message, status: 402, at: Date.now() }));
    return true;
  },
};

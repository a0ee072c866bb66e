import { createPageEvents } from "./pageEvents";
import { getToken, setSession } from "./session";

/** The platform no longer accepts the stored bearer token. */
export interface SessionExpiredEvent {
  readonly status: 401;
  readonly code: string;
  readonly message: string;
  /** Milliseconds since the epoch when the event was raised. */
  readonly at: number;
}

const channel = createPageEvents<SessionExpiredEvent>();

/** Tells the page that the sign-in has expired; the sign-in gate listens. */
export const SessionExpiry = {
  subscribe: channel.subscribe,

  /**
   * For a 401 answer to a request sent with `sentToken`: clears the stored
   * sign-in and tells the listeners. A token that was replaced meanwhile (the
   * user signed in again) is left alone. Projects are never touched.
   * Returns whether the sign-in was cleared.
   */
  expire(sentToken: string, code: string, message: string): boolean {
    if (getToken() !== sentToken) return false;
    setSession(null, null);
    channel.raise(Object.freeze({ status: 401, code, message, at: Date.now() }));
    return true;
  },
};

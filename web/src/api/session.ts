import { asObject } from "../values";

/** The signed-in user as the sign-in answer gives it; the interface reads `display_name` and `email`. */
export interface SessionUser {
  readonly display_name?: string;
  readonly email?: string;
  readonly [key: string]: unknown;
}

const TOKEN_KEY = "velde.token";
const USER_KEY = "velde.user";

// Storage failures are ignored: a failed read gives nothing, a failed write is dropped.
function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Dropped: the session then lasts only for this page.
  }
}

/** The stored platform bearer token, or null. */
export function getToken(): string | null {
  const token = read(TOKEN_KEY);
  // An empty token would only produce a bare "Bearer " header.
  return token === "" ? null : token;
}

/** The stored user record, or null when absent or unreadable. */
export function getUser(): SessionUser | null {
  const text = read(USER_KEY);
  if (text === null) return null;
  try {
    const user = JSON.parse(text) as unknown;
    return asObject(user) as SessionUser | null;
  } catch {
    return null;
  }
}

/** Stores the sign-in; a null token or user removes that key. */
export function setSession(token: string | null, user: SessionUser | null): void {
  write(TOKEN_KEY, token);
  write(USER_KEY, user === null ? null : JSON.stringify(user));
}

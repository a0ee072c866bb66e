import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../api/errors";
import { AuthApi, PricingApi, type Balance, type PrivacyPolicy } from "../api/platform";
import { getToken, getUser, setSession, type SessionUser } from "../api/session";
import { SessionExpiry } from "../api/sessionExpiry";
import { SignInScreen, type SignInForm } from "./SignInScreen";
import { POLICY_SHOWN_TEXT, attemptSignIn, joiningLoad, policyFailureText } from "./signIn";

/** What the signed-in application receives. */
export interface SignedIn {
  readonly user: SessionUser;
  /** The last balance answer; null before it and after a failed load. */
  readonly balance: Balance | null;
  /** Reloads the balance; call after anything that may have cost money. */
  readonly refreshBalance: () => void;
  /** Forgets the stored sign-in (the projects stay) and shows the sign-in screen. */
  readonly signOut: () => void;
}

export interface LoginGateProps {
  readonly children: (signedIn: SignedIn) => ReactNode;
}

export const SESSION_EXPIRED_TEXT = "登录已过期，请重新登录";

/** The stored user, when a token is stored with it: without one no platform call could succeed. */
function storedSignIn(): SessionUser | null {
  return getToken() === null ? null : getUser();
}

const EMPTY_FORM: SignInForm = { email: "", password: "", consent: false, busy: false, error: null, notice: null };

/** Shows the sign-in screen until a user is signed in, then the application. */
export function LoginGate({ children }: LoginGateProps) {
  const [user, setUser] = useState<SessionUser | null>(storedSignIn);
  const [balance, setBalance] = useState<Balance | null>(null);
  const [policy, setPolicy] = useState<PrivacyPolicy | null>(null);
  const [form, setForm] = useState<SignInForm>(EMPTY_FORM);
  // The load at start and a sign-in's share one request while it runs.
  const [loadPolicy] = useState(() => joiningLoad(() => AuthApi.privacyPolicy()));
  // Only the latest balance request may set the balance, and none after signing out.
  const balanceTicket = useRef(0);
  const signingIn = useRef(false);

  useEffect(() => {
    let live = true;
    loadPolicy().then(
      (loaded) => {
        if (live) setPolicy(loaded);
      },
      (error: unknown) => {
        // A proxy whose login was cancelled is said at once; the press of 登录 loads the policy again.
        const stopped = policyFailureText(error);
        if (live && stopped !== null) setForm((current) => ({ ...current, error: stopped }));
      },
    );
    return () => {
      live = false;
    };
  }, [loadPolicy]);

  const refreshBalance = useCallback(() => {
    if (getToken() === null) return;
    balanceTicket.current += 1;
    const ticket = balanceTicket.current;
    PricingApi.balance().then(
      (loaded) => {
        if (ticket === balanceTicket.current) setBalance(loaded);
      },
      () => {
        if (ticket === balanceTicket.current) setBalance(null);
      },
    );
  }, []);

  // Read on signing in, and again on coming back to the window: the balance is
  // topped up on the platform's page in the browser, and no card may stay gated on the old one.
  useEffect(() => {
    if (user === null) return undefined;
    refreshBalance();
    window.addEventListener("focus", refreshBalance);
    return () => window.removeEventListener("focus", refreshBalance);
  }, [user, refreshBalance]);

  const leave = useCallback((reason: string | null) => {
    balanceTicket.current += 1;
    setUser(null);
    setBalance(null);
    setForm((current) => ({ ...current, password: "", busy: false, error: reason, notice: null }));
  }, []);

  useEffect(() => SessionExpiry.subscribe(() => leave(SESSION_EXPIRED_TEXT)), [leave]);

  const signOut = useCallback(() => {
    setSession(null, null);
    leave(null);
  }, [leave]);

  const signIn = useCallback(async () => {
    if (signingIn.current) return;
    signingIn.current = true;
    setForm((current) => ({ ...current, busy: true, error: null, notice: null }));
    try {
      const outcome = await attemptSignIn(
        { email: form.email, password: form.password, consent: form.consent, policy },
        { loadPolicy, login: (email, password, hash) => AuthApi.login(email, password, hash) },
      );
      switch (outcome.kind) {
        case "signed-in":
          setSession(outcome.answer.token, outcome.answer.user);
          setForm((current) => ({ ...current, password: "", busy: false }));
          setUser(outcome.answer.user);
          break;
        case "policy-shown":
          setPolicy(outcome.policy);
          setForm((current) => ({ ...current, busy: false, consent: false, notice: POLICY_SHOWN_TEXT }));
          break;
        case "failed":
          if (outcome.policy !== null) setPolicy(outcome.policy);
          setForm((current) => ({ ...current, busy: false, consent: outcome.consent, error: outcome.error }));
          break;
      }
    } catch (error) {
      setForm((current) => ({ ...current, busy: false, error: errorText(error) }));
    } finally {
      signingIn.current = false;
    }
  }, [policy, loadPolicy, form.consent, form.email, form.password]);

  if (user === null) {
    return (
      <SignInScreen
        form={form}
        policy={policy}
        onChange={(change) => setForm((current) => ({ ...current, ...change }))}
        onSubmit={() => void signIn()}
      />
    );
  }
  return <>{children({ user, balance, refreshBalance, signOut })}</>;
}

import { RequestError, errorText } from "../api/errors";
import type { LoginAnswer, PrivacyPolicy } from "../api/platform";
import { isProxyRefusal } from "../api/proxyLogin";

/** What the platform answers a sign-in that lacks the consent to its current policy. */
const CONSENT_REQUIRED = "privacy_consent_required";

/** Said above the form when a policy loaded at the press of 登录 is shown: nothing was sent yet. */
export const POLICY_SHOWN_TEXT = "隐私协议刚刚载入，尚未登录：请阅读下方的隐私协议，同意则勾选，再点「登录」。";

/**
 * What the sign-in screen says of a privacy policy that could not be loaded:
 * why the proxy on the way stopped its request (its login was cancelled),
 * else nothing, since the platform then decides on a sign-in without it.
 */
export function policyFailureText(error: unknown): string | null {
  return isProxyRefusal(error) ? errorText(error) : null;
}

/** The form as the user pressed 登录. */
export interface SignInAttempt {
  readonly email: string;
  readonly password: string;
  readonly consent: boolean;
  /** The policy on screen; null while none is loaded. */
  readonly policy: PrivacyPolicy | null;
}

/** The platform calls a sign-in makes. */
export interface SignInCalls {
  /** The current policy; joins a load under way rather than start another. */
  readonly loadPolicy: () => Promise<PrivacyPolicy>;
  readonly login: (email: string, password: string, policyHash: string | null) => Promise<LoginAnswer>;
}

export type SignInOutcome =
  | { readonly kind: "signed-in"; readonly answer: LoginAnswer }
  /** The policy loaded only now: it is shown for the user to read and decide on, and nothing was sent. */
  | { readonly kind: "policy-shown"; readonly policy: PrivacyPolicy }
  /** The banner's text, the policy to show (null: none) and whether its box stays ticked. */
  | {
      readonly kind: "failed";
      readonly error: string;
      readonly policy: PrivacyPolicy | null;
      readonly consent: boolean;
    };

type Loaded = { readonly policy: PrivacyPolicy } | { readonly error: unknown };

const settled = (load: Promise<PrivacyPolicy>): Promise<Loaded> =>
  load.then(
    (policy) => ({ policy }),
    (error: unknown) => ({ error }),
  );

/**
 * One press of 登录. A policy that is not loaded yet is loaded first: the
 * user who has not seen it is shown it rather than signed in past it; a proxy
 * that stops that load stops the sign-in too, with its reason (the sign-in
 * would go through the same proxy). A platform that asks for consent gets its
 * current policy loaded and shown, ticked only if it is the one ticked.
 */
export async function attemptSignIn(attempt: SignInAttempt, calls: SignInCalls): Promise<SignInOutcome> {
  const { policy, consent } = attempt;
  if (policy === null) {
    const loaded = await settled(calls.loadPolicy());
    if ("policy" in loaded) return { kind: "policy-shown", policy: loaded.policy };
    const stopped = policyFailureText(loaded.error);
    if (stopped !== null) return { kind: "failed", error: stopped, policy: null, consent };
  }
  const hash = policy !== null && consent ? policy.policy_hash : null;
  try {
    return { kind: "signed-in", answer: await calls.login(attempt.email.trim(), attempt.password, hash) };
  } catch (error) {
    const failed = { kind: "failed", error: errorText(error), policy, consent } as const;
    if (!(error instanceof RequestError && error.code === CONSENT_REQUIRED)) return failed;
    const current = await settled(calls.loadPolicy());
    if (!("policy" in current)) return { ...failed, error: policyFailureText(current.error) ?? failed.error };
    const same = policy?.policy_hash === current.policy.policy_hash;
    return { ...failed, policy: current.policy, consent: consent && same };
  }
}

/** `load`, joined by every call while one is under way. */
export function joiningLoad<T>(load: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  return () => {
    running ??= load().finally(() => {
      running = null;
    });
    return running;
  };
}

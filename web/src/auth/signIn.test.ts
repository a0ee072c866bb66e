import { describe, expect, it, vi } from "vitest";
import { RequestError } from "../api/errors";
import type { LoginAnswer, PrivacyPolicy } from "../api/platform";
import { proxyRefusal } from "../api/proxyLogin";
import { attemptSignIn, joiningLoad, policyFailureText, type SignInOutcome } from "./signIn";

const V1: PrivacyPolicy = { policy_hash: "h-v1", version_label: "v1" };
const V2: PrivacyPolicy = { policy_hash: "h-v2", version_label: "v2" };
const ANSWER: LoginAnswer = { token: "tok", user: { email: "lin@example.com" } };
const PROXY_TEXT =
  "代理服务器 10.0.0.8:3128 要求登录，登录已取消：请重试，并在弹出的代理登录框中输入该代理的用户名和密码（proxy_auth_required）";
const CONSENT_TEXT = "请先阅读并同意当前版本的隐私协议（privacy_consent_required）";

const PROXY = proxyRefusal("10.0.0.8:3128");
const UNAVAILABLE = new RequestError(503, "policy_unavailable", "隐私协议暂不可用");
const CONSENT = new RequestError(400, "privacy_consent_required", "请先阅读并同意当前版本的隐私协议");
const WRONG = new RequestError(401, "invalid_credentials", "邮箱或密码错误");

type Answer<T> = T | RequestError;
const settleAs = <T>(answer: Answer<T>): Promise<T> =>
  answer instanceof RequestError ? Promise.reject(answer) : Promise.resolve(answer);

interface Case {
  readonly policy: PrivacyPolicy | null;
  readonly consent: boolean;
  /** The answers of the policy loads, in order. */
  readonly loads: readonly Answer<PrivacyPolicy>[];
  /** The login's answer; undefined when no login may be sent. */
  readonly login?: Answer<LoginAnswer>;
  /** The policy hash the login carries. */
  readonly hash?: string | null;
  readonly outcome: SignInOutcome;
}

const cases: Record<string, Case> = {
  "a policy on screen, ticked: signs in with its hash": {
    policy: V1, consent: true, loads: [], login: ANSWER, hash: "h-v1",
    outcome: { kind: "signed-in", answer: ANSWER },
  },
  "a policy on screen, not ticked: signs in without a hash": {
    policy: V1, consent: false, loads: [], login: ANSWER, hash: null,
    outcome: { kind: "signed-in", answer: ANSWER },
  },
  "no policy, which loads now: shows it and sends nothing": {
    policy: null, consent: false, loads: [V1],
    outcome: { kind: "policy-shown", policy: V1 },
  },
  "no policy, whose load the proxy stops: says why and sends nothing": {
    policy: null, consent: false, loads: [PROXY],
    outcome: { kind: "failed", error: PROXY_TEXT, policy: null, consent: false },
  },
  "no policy, which the platform has none of: signs in without a hash": {
    policy: null, consent: false, loads: [UNAVAILABLE], login: ANSWER, hash: null,
    outcome: { kind: "signed-in", answer: ANSWER },
  },
  "consent required, not ticked: the same policy shows, unticked": {
    policy: V1, consent: false, loads: [V1], login: CONSENT, hash: null,
    outcome: { kind: "failed", error: CONSENT_TEXT, policy: V1, consent: false },
  },
  "consent required to a newer policy than the one ticked: the new one shows, unticked": {
    policy: V1, consent: true, loads: [V2], login: CONSENT, hash: "h-v1",
    outcome: { kind: "failed", error: CONSENT_TEXT, policy: V2, consent: false },
  },
  "consent required, the platform had no policy before: it shows now": {
    policy: null, consent: false, loads: [UNAVAILABLE, V2], login: CONSENT, hash: null,
    outcome: { kind: "failed", error: CONSENT_TEXT, policy: V2, consent: false },
  },
  "consent required, the policy's load stopped by the proxy: says why": {
    policy: V1, consent: false, loads: [PROXY], login: CONSENT, hash: null,
    outcome: { kind: "failed", error: PROXY_TEXT, policy: V1, consent: false },
  },
  "consent required, the policy still unavailable: the platform's refusal": {
    policy: null, consent: false, loads: [UNAVAILABLE, UNAVAILABLE], login: CONSENT, hash: null,
    outcome: { kind: "failed", error: CONSENT_TEXT, policy: null, consent: false },
  },
  "a wrong password: its refusal, the policy left as it was": {
    policy: V1, consent: true, loads: [], login: WRONG, hash: "h-v1",
    outcome: { kind: "failed", error: "邮箱或密码错误（invalid_credentials）", policy: V1, consent: true },
  },
};

describe("a press of 登录", () => {
  it.each(Object.entries(cases))("%s", async (_name, c) => {
    const loads = [...c.loads];
    const loadPolicy = vi.fn(() => {
      const next = loads.shift();
      if (next === undefined) throw new Error("a policy load too many");
      return settleAs(next);
    });
    const login = vi.fn((_email: string, _password: string, _hash: string | null) =>
      c.login === undefined ? Promise.reject(new Error("no login may be sent")) : settleAs(c.login),
    );
    const outcome = await attemptSignIn({ email: " lin@example.com\t", password: " pw ", consent: c.consent, policy: c.policy }, { loadPolicy, login });
    expect(outcome).toEqual(c.outcome);
    expect(loads).toEqual([]);
    expect(login.mock.calls).toEqual(c.login === undefined ? [] : [["lin@example.com", " pw ", c.hash]]);
  });
});

describe("what a failed policy load says on the sign-in screen", () => {
  it.each<[string, unknown, string | null]>([
    ["the proxy's login was cancelled", PROXY, PROXY_TEXT],
    ["the platform has no policy", UNAVAILABLE, null],
    ["no answer", new RequestError(0, "network_error", "网络不可达"), null],
    ["not a request's error", new Error("boom"), null],
  ])("%s", (_case, error, text) => {
    expect(policyFailureText(error)).toBe(text);
  });
});

describe("a load that calls join", () => {
  it("runs once while under way and anew once settled, whether it succeeded or failed", async () => {
    const answers: Answer<PrivacyPolicy>[] = [UNAVAILABLE, V1];
    const load = vi.fn(() => settleAs(answers.shift() ?? new RequestError(0, "test", "a load too many")));
    const joined = joiningLoad(load);
    const first = joined();
    expect(joined()).toBe(first);
    await expect(first).rejects.toBe(UNAVAILABLE);
    await expect(joined()).resolves.toBe(V1);
    expect(load).toHaveBeenCalledTimes(2);
  });
});

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { platformRequest } from "../api/platform";
import { PROXY_LOGIN_DECLINED_EVENT } from "../api/proxyLogin";
import { getToken, getUser, setSession } from "../api/session";
import { definePageGlobal, installFetch, json, routes, type Reply, type SentRequest } from "../test/fakeFetch";
import { button, click, mount, pressKey, settle, typeInto, unmountAll } from "../test/render";
import { LoginGate, SESSION_EXPIRED_TEXT, type SignedIn } from "./LoginGate";

const POLICY = json(200, { policy_hash: "h-2026", version_label: "v3" });
const SIGNED_IN = json(200, { token: "tok", user: { display_name: "林", email: "lin@example.com" } });
const BALANCE = json(200, { amount: 12.5, currency: "CNY", plan: "pro" });
const UNAVAILABLE = json(503, { detail: { code: "policy_unavailable", message: "隐私协议暂不可用" } });
const CONSENT_REQUIRED = json(400, { detail: { code: "privacy_consent_required", message: "请先阅读并同意当前版本的隐私协议" } });
const PROXY_TEXT =
  "代理服务器 10.0.0.8:3128 要求登录，登录已取消：请重试，并在弹出的代理登录框中输入该代理的用户名和密码（proxy_auth_required）";

let signedIn: SignedIn | null;
let sent: SentRequest[];

function serve(table: Record<string, Reply | readonly Reply[]>): void {
  sent = installFetch(routes({ "GET /api/billing/balance": BALANCE, ...table }));
}

async function showGate(): Promise<HTMLElement> {
  signedIn = null;
  const { container } = mount(
    <LoginGate>
      {(state) => {
        signedIn = state;
        return <p className="app">app for {state.user.email}</p>;
      }}
    </LoginGate>,
  );
  await settle();
  return container;
}

async function signIn(view: HTMLElement, email: string, password: string, tick = false): Promise<void> {
  typeInto(view.querySelector('input[autocomplete="username"]'), email);
  typeInto(view.querySelector('input[type="password"]'), password);
  if (tick) click(view.querySelector('.ck input[type="checkbox"]'));
  click(button(view, "登录"));
  await settle();
}

const loginBodies = () => sent.filter((r) => r.url === "/api/auth/login").map((r) => r.json);
const policyLoads = () => sent.filter((r) => r.url === "/api/auth/privacy-consent").length;
const banner = (view: HTMLElement) => view.querySelector(".banner.banner-err")?.textContent ?? null;
const consentLine = (view: HTMLElement) => view.querySelector(".ck")?.textContent ?? null;
const consentBox = (view: HTMLElement) => view.querySelector<HTMLInputElement>('.ck input[type="checkbox"]');
const status = (view: HTMLElement) => view.querySelector('.signin-card [role="status"]')?.textContent ?? null;

beforeEach(() => {
  window.localStorage.setItem("velde.projects", '[{"kept":true}]');
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("signing in", () => {
  it.each([
    ["policy loaded and ticked", POLICY, true, { email: "a@b.cn", password: " p w ", privacy_policy_hash: "h-2026", privacy_consent_accepted: true }],
    ["policy loaded, not ticked", POLICY, false, { email: "a@b.cn", password: " p w " }],
    ["policy not loadable", "network-down" as const, false, { email: "a@b.cn", password: " p w " }],
  ])("with the %s sends the trimmed e-mail and the password unchanged", async (_case, policy, tick, body) => {
    serve({ "GET /api/auth/privacy-consent": policy, "POST /api/auth/login": SIGNED_IN });
    const view = await showGate();
    expect(view.querySelector(".ck") !== null).toBe(policy !== "network-down");
    await signIn(view, "  a@b.cn \t", " p w ", tick);
    expect(loginBodies()).toEqual([body]);
    expect(view.querySelector(".app")?.textContent).toBe("app for lin@example.com");
    expect([getToken(), getUser()]).toEqual(["tok", { display_name: "林", email: "lin@example.com" }]);
    expect(signedIn?.balance).toEqual({ amount: 12.5, currency: "CNY", plan: "pro" });
  });

  it.each<[string, Reply, string]>([
    ["no answer", "network-down", "网络不可达（network_error）"],
    ["a refusal", json(401, { detail: { code: "bad_credentials", message: "邮箱或密码错误" } }), "邮箱或密码错误（bad_credentials）"],
    ["success without a token", json(200, { user: { email: "x" } }), "响应缺少字段（HTTP 200 · token）（invalid_response）"],
    ["success with an empty token", json(200, { token: "", user: {} }), "响应缺少字段（HTTP 200 · token）（invalid_response）"],
    ["success without a user record", json(200, { token: "t", user: "x" }), "响应缺少字段（HTTP 200 · user）（invalid_response）"],
  ])("after %s shows the error and keeps the form", async (_case, reply, text) => {
    serve({ "GET /api/auth/privacy-consent": POLICY, "POST /api/auth/login": reply });
    const view = await showGate();
    await signIn(view, "a@b.cn", "secret");
    expect(banner(view)).toBe(text);
    expect(view.querySelector(".app")).toBeNull();
    expect([getToken(), getUser()]).toEqual([null, null]);
    expect((view.querySelector('input[type="password"]') as HTMLInputElement).value).toBe("secret");
    expect(button(view, "登录")?.disabled).toBe(false);
  });

  it.each([
    ["", "pw", true],
    ["   ", "pw", true],
    ["a@b.cn", "", true],
    ["a@b.cn", "pw", false],
  ])("with e-mail %j and password %j the button is disabled: %s", async (email, password, disabled) => {
    serve({});
    const view = await showGate();
    typeInto(view.querySelector('input[autocomplete="username"]'), email);
    typeInto(view.querySelector('input[type="password"]'), password);
    expect(button(view, "登录")?.disabled).toBe(disabled);
  });

  it("signs in once on Enter in the password field while a request is under way", async () => {
    let answer: (reply: Reply) => void = () => {};
    sent = installFetch((request) =>
      request.url === "/api/auth/login" ? new Promise<Reply>((resolve) => (answer = resolve)) : BALANCE,
    );
    const view = await showGate();
    typeInto(view.querySelector('input[autocomplete="username"]'), "a@b.cn");
    typeInto(view.querySelector('input[type="password"]'), "pw");
    pressKey(view.querySelector('input[type="password"]'), "Enter");
    pressKey(view.querySelector('input[type="password"]'), "Enter");
    expect(button(view, "登录中…")?.disabled).toBe(true);
    await settle(); // the policy, which did not load at start, is asked for first
    answer(SIGNED_IN);
    await settle();
    expect(loginBodies()).toHaveLength(1);
    expect(view.querySelector(".app")).not.toBeNull();
  });
});

describe("a privacy policy that did not load at start", () => {
  let removeShell = (): void => {};
  afterEach(async () => {
    removeShell();
    // The shell takes a login, so that no cancelled one outlives the test.
    removeShell = definePageGlobal("__CORVANTA_INTERNALS__", { invoke: async () => ({ proxy: null }) });
    installFetch(() => json(200, {}));
    await platformRequest("/x");
    removeShell();
  });

  const declineProxyLogin = () =>
    window.dispatchEvent(new CustomEvent(PROXY_LOGIN_DECLINED_EVENT, { detail: { proxy: "10.0.0.8:3128" } }));

  it.each<[string, Reply, string | null]>([
    ["the proxy's login was cancelled", "hang", PROXY_TEXT],
    ["the platform was out of reach", "network-down", null],
    ["the platform had none to give", UNAVAILABLE, null],
  ])("when %s, 登录 loads it first, shows it and waits for the user's choice", async (_case, first, notice) => {
    serve({ "GET /api/auth/privacy-consent": [first, POLICY], "POST /api/auth/login": SIGNED_IN });
    const shell = vi.fn(async () => ({ proxy: null })); // the login is typed into the shell's dialog
    removeShell = definePageGlobal("__CORVANTA_INTERNALS__", { invoke: shell });
    const view = await showGate();
    // The shell answers the request waiting on the proxy with the user's cancel.
    if (first === "hang") declineProxyLogin();
    await settle();
    expect([banner(view), consentLine(view)]).toEqual([notice, null]);

    await signIn(view, "a@b.cn", "pw");
    expect(shell.mock.calls).toEqual(notice === null ? [] : [["proxy_login", undefined]]);
    expect([banner(view), status(view), consentLine(view), loginBodies()]).toEqual([
      null,
      "隐私协议刚刚载入，尚未登录：请阅读下方的隐私协议，同意则勾选，再点「登录」。",
      "我已阅读并同意隐私协议 v3（登录接口要求携带其哈希）",
      [],
    ]);

    click(consentBox(view));
    click(button(view, "登录"));
    await settle();
    expect(loginBodies()).toEqual([{ email: "a@b.cn", password: "pw", privacy_policy_hash: "h-2026", privacy_consent_accepted: true }]);
    expect(view.querySelector(".app")).not.toBeNull();
  });

  it("says again why when the proxy's login is cancelled again at 登录, and sends nothing", async () => {
    serve({ "GET /api/auth/privacy-consent": "hang", "POST /api/auth/login": SIGNED_IN });
    const shell = vi.fn(async (): Promise<{ proxy: string | null }> => ({ proxy: "10.0.0.8:3128" })); // cancelled again
    removeShell = definePageGlobal("__CORVANTA_INTERNALS__", { invoke: shell });
    const view = await showGate();
    declineProxyLogin();
    await settle();
    await signIn(view, "a@b.cn", "pw");
    expect([shell.mock.calls.length, banner(view), consentLine(view), policyLoads(), loginBodies()]).toEqual([1, PROXY_TEXT, null, 1, []]);
    // The proxy's login is typed at the next 登录, which then gets the policy.
    shell.mockResolvedValue({ proxy: null });
    serve({ "GET /api/auth/privacy-consent": POLICY, "POST /api/auth/login": SIGNED_IN });
    click(button(view, "登录"));
    await settle();
    expect([banner(view), consentLine(view), loginBodies()]).toEqual([null, "我已阅读并同意隐私协议 v3（登录接口要求携带其哈希）", []]);
  });
});

describe("a platform that asks for consent", () => {
  const V4 = json(200, { policy_hash: "h-2027", version_label: "v4" });

  it.each<[string, Reply[], boolean, string]>([
    ["with no policy to give before", [UNAVAILABLE, UNAVAILABLE, POLICY], false, "v3"],
    ["to a newer policy than the one ticked", [POLICY, V4], true, "v4"],
  ])("%s: its current policy shows, unticked, beside its refusal", async (_case, policies, tick, label) => {
    serve({ "GET /api/auth/privacy-consent": policies, "POST /api/auth/login": [CONSENT_REQUIRED, SIGNED_IN] });
    const view = await showGate();
    await signIn(view, "a@b.cn", "pw", tick);
    expect([banner(view), consentLine(view), consentBox(view)?.checked]).toEqual([
      "请先阅读并同意当前版本的隐私协议（privacy_consent_required）",
      `我已阅读并同意隐私协议 ${label}（登录接口要求携带其哈希）`,
      false,
    ]);
    click(consentBox(view));
    click(button(view, "登录"));
    await settle();
    const hash = label === "v4" ? "h-2027" : "h-2026";
    expect(loginBodies().at(-1)).toEqual({ email: "a@b.cn", password: "pw", privacy_policy_hash: hash, privacy_consent_accepted: true });
    expect(view.querySelector(".app")).not.toBeNull();
  });
});

it("asks to sign in when a user is stored without a token", async () => {
  serve({});
  setSession(null, { email: "lin@example.com" });
  const view = await showGate();
  expect(view.querySelector(".app")).toBeNull();
  expect(sent.map((r) => r.url)).not.toContain("/api/billing/balance");
});

describe("a stored sign-in", () => {
  beforeEach(() => setSession("tok", { email: "lin@example.com" }));

  it("shows the application at once and loads the balance", async () => {
    serve({});
    const view = mount(<LoginGate>{() => <p className="app" />}</LoginGate>).container;
    expect(view.querySelector(".app")).not.toBeNull();
    await settle();
    expect(sent.map((r) => r.url)).toContain("/api/billing/balance");
  });

  it("keeps no balance after a failed load", async () => {
    serve({ "GET /api/billing/balance": json(500, {}) });
    await showGate();
    expect(signedIn?.balance).toBeNull();
  });

  it("ends on signing out, keeping the projects", async () => {
    serve({});
    const view = await showGate();
    act(() => signedIn?.signOut());
    expect(view.querySelector(".app")).toBeNull();
    expect(banner(view)).toBeNull();
    expect([getToken(), getUser()]).toEqual([null, null]);
    expect(window.localStorage.getItem("velde.projects")).toBe('[{"kept":true}]');
  });

  it("ends when the platform no longer accepts the token, saying so", async () => {
    serve({ "GET /api/billing/balance": json(401, { detail: "token expired" }) });
    const view = await showGate();
    expect(view.querySelector(".app")).toBeNull();
    expect(banner(view)).toBe(SESSION_EXPIRED_TEXT);
    expect([getToken(), getUser()]).toEqual([null, null]);
    expect(window.localStorage.getItem("velde.projects")).toBe('[{"kept":true}]');
  });
});

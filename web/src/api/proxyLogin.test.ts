import { afterEach, describe, expect, it, vi, type Mock } from "vitest";
import { definePageGlobal, heldReply, installFetch, json, requestKey, watch, type Reply } from "../test/fakeFetch";
import { configInShell } from "../test/shellPage";
import { RequestError } from "./errors";
import { platformRequest } from "./platform";
import { PROXY_LOGIN_ASKED_EVENT, PROXY_LOGIN_DECLINED_EVENT } from "./proxyLogin";

// The page counts as inside the desktop shell while `page.inShell` is true.
const page = vi.hoisted(() => ({ inShell: false }));
vi.mock("../runtime/config", async (importActual) => configInShell(await importActual(), page));

const REFUSAL = {
  status: 0,
  code: "proxy_auth_required",
  message: "代理服务器 127.0.0.1:3128 要求登录，登录已取消：请重试，并在弹出的代理登录框中输入该代理的用户名和密码",
};

const settle = () => new Promise((done) => setTimeout(done, 0));

/** The shell's bridge answering proxy_login with `answer`; returns its invoke and the removal. */
function shellAnswering(answer: unknown): { invoke: Mock; remove: () => void } {
  const invoke = vi.fn(async () => answer);
  return { invoke, remove: definePageGlobal("__CORVANTA_INTERNALS__", { invoke }) };
}

function declineProxyLogin(): void {
  window.dispatchEvent(new CustomEvent(PROXY_LOGIN_DECLINED_EVENT, { detail: { proxy: "127.0.0.1:3128" } }));
}

let removeShell = (): void => {};

afterEach(async () => {
  page.inShell = false;
  // The shell takes a login again, and a request goes through the proxy, so
  // that no declined or asked proxy outlives the test.
  const shell = shellAnswering({ proxy: null });
  installFetch(() => json(200, {}));
  await platformRequest("/x", { method: "POST", body: {} });
  shell.remove();
  removeShell();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("a proxy login the user declines", () => {
  it("is the refusal of the request waiting on the proxy, which is left to run, never aborted", async () => {
    vi.useFakeTimers();
    installFetch(() => "hang");
    const waiting = watch(platformRequest("/auth/login", { method: "POST", body: {}, auth: false, timeoutMs: 1_000 }));
    await vi.advanceTimersByTimeAsync(10);
    declineProxyLogin();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(waiting.state()).toBe("rejected");
    expect(waiting.error()).toBeInstanceOf(RequestError);
    expect(waiting.error()).toMatchObject(REFUSAL);
    const [, init] = (fetch as Mock).mock.calls[0] as [string, RequestInit];
    expect(init.signal?.aborted).toBe(false);
  });

  it.each<[string, unknown, "resolved" | "rejected", string[]]>([
    ["declined again: the proxy's refusal, and nothing is sent", { proxy: "127.0.0.1:3128" }, "rejected", []],
    [
      "a login typed: a simple request reaches the platform, then the request goes",
      { proxy: null },
      "resolved",
      ["GET /api/auth/privacy-consent", "POST /api/auth/login"],
    ],
  ])("makes the next request ask the user again first; %s", async (_case, answer, outcome, sent) => {
    installFetch(() => "hang");
    const first = watch(platformRequest("/auth/login", { method: "POST", body: {}, auth: false }));
    await settle();
    declineProxyLogin();
    await settle();
    expect(first.state()).toBe("rejected");

    const shell = shellAnswering(answer);
    removeShell = shell.remove;
    const requests = installFetch(() => json(200, { token: "t" }));
    const next = watch(platformRequest("/auth/login", { method: "POST", body: {}, auth: false }));
    await settle();
    await settle();
    expect(shell.invoke).toHaveBeenCalledWith("proxy_login", undefined);
    expect(next.state()).toBe(outcome);
    if (outcome === "rejected") expect(next.error()).toMatchObject(REFUSAL);
    expect(requests.map(requestKey)).toEqual(sent);
  });

  it("leaves a request waiting on the proxy to the shell while it asks the user: no time-out abandons it", async () => {
    vi.useFakeTimers();
    let answer: (reply: Reply) => void = () => {};
    installFetch(() => new Promise<Reply>((resolve) => (answer = resolve)));
    const waiting = watch(platformRequest("/auth/privacy-consent", { auth: false, timeoutMs: 1_000 }));
    await vi.advanceTimersByTimeAsync(10);
    window.dispatchEvent(new CustomEvent(PROXY_LOGIN_ASKED_EVENT, { detail: { proxy: "127.0.0.1:3128" } }));
    await vi.advanceTimersByTimeAsync(60_000);
    const [, init] = (fetch as Mock).mock.calls[0] as [string, RequestInit];
    expect(init.signal?.aborted).toBe(false);
    expect(waiting.state()).toBe("pending");
    answer(json(200, { policy_hash: "h", version_label: "v1" }));
    await vi.advanceTimersByTimeAsync(10);
    expect(waiting.state()).toBe("resolved");
  });

  // WebKit answers a proxy's challenge that a preflight meets with no login,
  // which would cancel the proxy's login for the rest of the session.
  it("sends a request that needs a preflight only once a simple one has reached the platform after the shell asked", async () => {
    installFetch(() => "hang");
    watch(platformRequest("/auth/privacy-consent", { auth: false }));
    await settle();
    window.dispatchEvent(new CustomEvent(PROXY_LOGIN_ASKED_EVENT, { detail: { proxy: "127.0.0.1:3128" } }));

    const simple = heldReply();
    const requests = installFetch((request) => (request.method === "GET" ? simple.reply : json(200, { token: "t" })));
    const login = watch(platformRequest("/auth/login", { method: "POST", body: {}, auth: false }));
    const another = watch(platformRequest("/billing/balance", { headers: { "X-Trace": "1" } }));
    await settle();
    expect(requests.map(requestKey)).toEqual(["GET /api/auth/privacy-consent"]);
    const [probe] = requests;
    expect(probe?.headers).toEqual({});
    expect((fetch as Mock).mock.calls[0]?.[1]).toMatchObject({ mode: "no-cors", credentials: "omit" });

    simple.release(json(200, {}));
    await settle();
    await settle();
    expect(requests.map(requestKey)).toEqual([
      "GET /api/auth/privacy-consent",
      "POST /api/auth/login",
      "GET /api/billing/balance",
    ]);
    expect(login.state()).toBe("resolved");
    expect(another.state()).toBe("resolved");

    // Through once: the next request that needs a preflight goes at once.
    await platformRequest("/auth/login", { method: "POST", body: {}, auth: false });
    expect(requests.map(requestKey).at(-1)).toBe("POST /api/auth/login");
    expect(requests).toHaveLength(4);
  });

  it("asks the shell nothing while no login was declined", async () => {
    const shell = shellAnswering({ proxy: null });
    removeShell = shell.remove;
    installFetch(() => json(200, { ok: true }));
    await expect(platformRequest("/x")).resolves.toEqual({ ok: true });
    expect(shell.invoke).not.toHaveBeenCalled();
  });
});

describe("a page load", () => {
  // A user already signed in starts with requests that need a preflight; in
  // the shell the first one may be the first to meet the proxy's challenge.
  it.each<[string, boolean, string[]]>([
    ["in the shell: after a simple one has reached the platform", true, ["GET /api/auth/privacy-consent", "GET /api/billing/balance"]],
    ["in a browser: at once", false, ["GET /api/billing/balance"]],
  ])("sends the first request of a page load that needs a preflight %s", async (_case, inShell, sent) => {
    page.inShell = inShell;
    const simple = heldReply();
    const requests = installFetch((request) =>
      request.url.endsWith("/auth/privacy-consent") ? simple.reply : json(200, { amount: 5 }),
    );
    const balance = watch(platformRequest("/billing/balance", { headers: { Authorization: "Bearer t" } }));
    const another = watch(platformRequest("/billing/prices", { headers: { Authorization: "Bearer t" } }));
    await settle();
    expect(requests.map(requestKey)).toEqual(inShell ? [sent[0]] : [...sent, "GET /api/billing/prices"]);

    simple.release(json(200, {}));
    await settle();
    await settle();
    expect(requests.map(requestKey)).toEqual([...sent, "GET /api/billing/prices"]);
    expect(balance.state()).toBe("resolved");
    expect(another.state()).toBe("resolved");
  });
});

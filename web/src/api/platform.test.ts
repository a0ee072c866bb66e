import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, routes, text, watch, type Reply } from "../test/fakeFetch";
import { RequestError, isNonJsonAnswer } from "./errors";
import { AuthApi, PricingApi, makeIdempotencyKey, platformHeaders, platformRequest } from "./platform";
import { setSession } from "./session";
import { TopUpEvents, type TopUpEvent } from "./topup";

const events: TopUpEvent[] = [];
let unsubscribe: () => void;

beforeEach(() => {
  unsubscribe = TopUpEvents.subscribe((event) => events.push(event));
});

afterEach(() => {
  unsubscribe();
  events.length = 0;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("platformHeaders", () => {
  it.each([
    ["plain, signed out", null, { Accept: "a" }, {}, { Accept: "a" }],
    ["signed in", "tok", {}, {}, { Authorization: "Bearer tok" }],
    ["signed in, without auth", "tok", {}, { auth: false }, {}],
    ["with JSON", null, {}, { json: true }, { "Content-Type": "application/json" }],
    [
      "replacing given entries in another letter case",
      "tok",
      { "content-type": "text/plain", authorization: "Bearer old" },
      { json: true },
      { "Content-Type": "application/json", Authorization: "Bearer tok" },
    ],
  ])("%s", (_case, token, headers, flags, expected) => {
    setSession(token, null);
    expect(platformHeaders(headers, flags)).toEqual(expected);
  });
});

describe("platformRequest", () => {
  it("sends JSON to platformBase + path with the bearer token", async () => {
    setSession("tok", {});
    const sent = installFetch(() => json(200, { ok: true }));
    await expect(platformRequest("/research/datasets?x=1", { method: "POST", body: { a: 1 } })).resolves.toEqual({ ok: true });
    expect(sent).toMatchObject([
      {
        method: "POST",
        url: "/api/research/datasets?x=1",
        headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
        json: { a: 1 },
      },
    ]);
  });

  it("sends a form unchanged, without a JSON type and, with auth off, without the token", async () => {
    setSession("tok", {});
    const sent = installFetch(() => json(200, {}));
    const form = new FormData();
    await platformRequest("/x", { method: "POST", body: form, auth: false });
    expect(sent[0]?.body).toBe(form);
    expect(sent[0]?.headers).toEqual({});
  });

  it.each<[string, Reply, unknown]>([
    ["a JSON answer", json(200, { a: 1 }), { a: 1 }],
    ["an empty answer", text(204, ""), null],
  ])("resolves to %s", async (_case, reply, value) => {
    installFetch(() => reply);
    await expect(platformRequest("/x")).resolves.toEqual(value);
  });

  it("resolves a success answer that is not JSON to its invalid_json detail", async () => {
    installFetch(() => text(200, "<p>maintenance</p>"));
    const answer = await platformRequest("/x");
    expect(isNonJsonAnswer(answer)).toBe(true);
    expect(answer).toEqual({ detail: { code: "invalid_json", message: "响应不是 JSON（HTTP 200 · maintenance）" } });
  });

  it.each<[string, Reply, number, string, string]>([
    ["no answer", "network-down", 0, "network_error", "网络不可达"],
    ["a failure with a detail", json(409, { detail: { code: "dup", message: "重复" } }), 409, "dup", "重复"],
    ["an empty failure", text(500, ""), 500, "http_500", "请求失败（HTTP 500）"],
    [
      "a gateway page",
      text(504, "<title> Gateway Timeout </title>"),
      504,
      "invalid_json",
      "平台暂时不可用（HTTP 504 · Gateway Timeout），可能正在部署或重启，请稍后点重试",
    ],
  ])("rejects %s", async (_case, reply, status, code, message) => {
    installFetch(() => reply);
    const error = await platformRequest("/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RequestError);
    expect(error).toMatchObject({ status, code, message });
  });

  it.each([
    ["token_balance_insufficient", 1],
    ["insufficient_token_balance", 1],
    ["quota_exceeded", 0],
  ])("a 402 with %s raises %i top-up events before rejecting", async (code, count) => {
    installFetch(() => json(402, { detail: { code, message: "余额不足" } }));
    await expect(platformRequest("/ai/v1/chat/completions")).rejects.toMatchObject({ status: 402, code });
    expect(events).toHaveLength(count);
  });

  it.each([
    ["the default time-out of 120 s", undefined, 120_000],
    ["a time-out of its own", 5_000, 5_000],
  ])("gives up after %s", async (_case, timeoutMs, limit) => {
    vi.useFakeTimers();
    installFetch(() => "hang");
    const call = watch(platformRequest("/x", { timeoutMs }));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(call.state()).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(call.error()).toMatchObject({ status: 0, code: "timeout", message: "请求超时" });
  });

  it("stops when the caller aborts", async () => {
    installFetch(() => "hang");
    const controller = new AbortController();
    const call = platformRequest("/x", { signal: controller.signal });
    controller.abort();
    await expect(call).rejects.toMatchObject({ code: "timeout", message: "请求超时" });
  });

  it("sends nothing for a caller that aborted before the request", async () => {
    const sent = installFetch(() => json(200, {}));
    await expect(platformRequest("/x", { signal: AbortSignal.abort() })).rejects.toMatchObject({ code: "timeout" });
    expect(sent).toEqual([]);
  });
});

describe("makeIdempotencyKey", () => {
  const withoutUuids = { getRandomValues: (bytes: Uint8Array) => bytes.fill(171) };

  it.each([
    ["quote", undefined],
    ["submit", undefined],
    ["mp", undefined],
    ["mp", withoutUuids],
    ["mp", {}],
  ])("with prefix %s (page crypto replaced: %j) is the prefix, a hyphen and 32 hex digits", (prefix, crypto) => {
    if (crypto !== undefined) vi.stubGlobal("crypto", crypto);
    expect(makeIdempotencyKey(prefix)).toMatch(new RegExp(`^${prefix}-[0-9a-f]{32}$`));
  });

  it("is fresh every time", () => {
    expect(makeIdempotencyKey("quote")).not.toBe(makeIdempotencyKey("quote"));
  });

  it.each([
    ["p".repeat(40), 64],
    ["", 33],
  ])("keeps a key with prefix %j between 32 and 64 characters", (prefix, length) => {
    expect(makeIdempotencyKey(prefix)).toHaveLength(length);
  });
});

describe("AuthApi and PricingApi", () => {
  it.each([
    [null, { email: "a@b.cn", password: " pw " }],
    ["h1", { email: "a@b.cn", password: " pw ", privacy_policy_hash: "h1", privacy_consent_accepted: true }],
  ])("login with policy hash %j sends no token and the body %j", async (hash, body) => {
    setSession("old", {});
    const sent = installFetch(() => json(200, { token: "t", user: { email: "a@b.cn" } }));
    await expect(AuthApi.login("a@b.cn", " pw ", hash)).resolves.toEqual({ token: "t", user: { email: "a@b.cn" } });
    expect(sent).toMatchObject([{ method: "POST", url: "/api/auth/login", json: body }]);
    expect(sent[0]?.headers).not.toHaveProperty("Authorization");
  });

  it.each<[string, () => Promise<unknown>, Reply, string, string]>([
    ["login", () => AuthApi.login("a", "b", null), text(200, "<title>Welcome</title>"), "invalid_json", "响应不是 JSON（HTTP 200 · Welcome）"],
    ["login", () => AuthApi.login("a", "b", null), json(200, { token: "", user: {} }), "invalid_response", "响应缺少字段（HTTP 200 · token）"],
    ["login", () => AuthApi.login("a", "b", null), json(201, { user: [] }), "invalid_response", "响应缺少字段（HTTP 201 · token、user）"],
    ["login", () => AuthApi.login("a", "b", null), text(200, ""), "invalid_response", "响应格式不符（HTTP 200）"],
    ["privacyPolicy", () => AuthApi.privacyPolicy(), json(200, { policy_hash: "h" }), "invalid_response", "响应缺少字段（HTTP 200 · version_label）"],
    ["balance", () => PricingApi.balance(), json(200, { amount: "12.50" }), "invalid_response", "响应缺少字段（HTTP 200 · amount）"],
    ["sheet", () => PricingApi.sheet(), text(200, "<html>oops</html>"), "invalid_json", "响应不是 JSON（HTTP 200 · oops）"],
  ])("%s treats the success answer %j as an error", async (_call, call, reply, code, message) => {
    installFetch(() => reply);
    const error = await call().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RequestError);
    expect(error).toMatchObject({ code, message });
  });

  it.each<[string, () => Promise<unknown>, string, Reply]>([
    ["privacyPolicy", () => AuthApi.privacyPolicy(), "GET /api/auth/privacy-consent", json(200, { policy_hash: "h", version_label: "v2" })],
    ["balance", () => PricingApi.balance(), "GET /api/billing/balance", json(200, { amount: 12.5, currency: "CNY", plan: "p" })],
    ["sheet", () => PricingApi.sheet(), "GET /api/pricing/sheet", json(200, { agents: {} })],
  ])("%s resolves to a usable answer", async (_call, call, route, reply) => {
    installFetch(routes({ [route]: reply }));
    await expect(call()).resolves.toEqual(JSON.parse((reply as { body: string }).body));
  });
});

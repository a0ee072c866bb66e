import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, type Reply } from "../test/fakeFetch";
import { AuthApi, platformRequest } from "./platform";
import { getToken, getUser, setSession } from "./session";
import { SessionExpiry, type SessionExpiredEvent } from "./sessionExpiry";

const events: SessionExpiredEvent[] = [];
let unsubscribe: () => void;

beforeEach(() => {
  unsubscribe = SessionExpiry.subscribe((event) => events.push(event));
  window.localStorage.setItem("velde.projects", "[]");
});

afterEach(() => {
  unsubscribe();
  events.length = 0;
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

const EXPIRED: Reply = json(401, { detail: { code: "token_expired", message: "令牌已失效" } });

describe("a 401 answer", () => {
  it("to a request with the token clears the sign-in, keeps the projects and tells the listeners", async () => {
    setSession("tok", { email: "a@b.c" });
    installFetch(() => EXPIRED);
    await expect(platformRequest("/billing/balance")).rejects.toMatchObject({ status: 401, code: "token_expired" });
    expect([getToken(), getUser()]).toEqual([null, null]);
    expect(window.localStorage.getItem("velde.projects")).toBe("[]");
    expect(events).toMatchObject([{ status: 401, code: "token_expired", message: "令牌已失效" }]);
  });

  it.each([
    ["to sign-in, which carries no token", () => AuthApi.login("a@b.c", "wrong", null)],
    ["to a request without auth", () => platformRequest("/x", { auth: false })],
  ])("%s is only an error", async (_case, call) => {
    setSession("tok", { email: "a@b.c" });
    installFetch(() => EXPIRED);
    await expect(call()).rejects.toMatchObject({ status: 401 });
    expect(getToken()).toBe("tok");
    expect(events).toEqual([]);
  });

  it("leaves a sign-in made while the request was under way", async () => {
    setSession("old", { email: "a@b.c" });
    let answer: (reply: Reply) => void = () => {};
    installFetch(() => new Promise<Reply>((resolve) => (answer = resolve)));
    const request = platformRequest("/billing/balance");
    setSession("new", { email: "a@b.c" });
    answer(EXPIRED);
    await expect(request).rejects.toMatchObject({ status: 401 });
    expect(getToken()).toBe("new");
    expect(events).toEqual([]);
  });

  it("of another status leaves the sign-in alone", async () => {
    setSession("tok", {});
    installFetch(() => json(403, { detail: { code: "forbidden", message: "无权限" } }));
    await expect(platformRequest("/x")).rejects.toMatchObject({ status: 403 });
    expect(getToken()).toBe("tok");
  });
});

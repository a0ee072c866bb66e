import { afterEach, describe, expect, it, vi } from "vitest";
import { getToken, getUser, setSession } from "./session";

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe("sign-in storage", () => {
  it("stores the token and the user, and a null removes each", () => {
    setSession("tok", { display_name: "林", email: "lin@example.org" });
    expect([getToken(), getUser()]).toEqual(["tok", { display_name: "林", email: "lin@example.org" }]);
    expect(window.localStorage.getItem("velde.user")).toBe('{"display_name":"林","email":"lin@example.org"}');
    setSession(null, null);
    expect([getToken(), getUser()]).toEqual([null, null]);
  });

  it.each([
    ["nothing is stored", null, null, null],
    ["the token is empty and the user is not JSON", "", "{oops", null],
    ["the user is not an object", "t", "[1]", "t"],
  ])("reads no user when %s", (_case, storedToken, storedUser, token) => {
    if (storedToken !== null) window.localStorage.setItem("velde.token", storedToken);
    if (storedUser !== null) window.localStorage.setItem("velde.user", storedUser);
    expect([getToken(), getUser()]).toEqual([token, null]);
  });

  it("ignores storage that fails", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(() => setSession("tok", {})).not.toThrow();
    expect([getToken(), getUser()]).toEqual([null, null]);
  });
});

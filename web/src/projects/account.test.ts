import { describe, expect, it } from "vitest";
import { projectWith } from "../test/projects";
import { accountKey, visibleTo } from "./account";

describe("accountKey", () => {
  it.each<[unknown, string | null]>([
    ["lin@example.com", "lin@example.com"],
    ["  Lin.Chen@Example.COM\t", "lin.chen@example.com"],
    ["", null],
    ["   ", null],
    [undefined, null],
    [null, null],
    [42, null],
  ])("of %j is %j", (email, key) => {
    expect(accountKey(email)).toBe(key);
  });
});

describe("visibleTo", () => {
  const owned = (account: unknown) => projectWith({ account } as { account?: string });
  it.each<[string, ReturnType<typeof projectWith>, string | null, boolean]>([
    ["its own project", owned("lin@example.com"), "lin@example.com", true],
    ["its own project, recorded in other letter case", owned(" Lin@Example.com "), "lin@example.com", true],
    ["another account's project", owned("wang@example.com"), "lin@example.com", false],
    ["a project of no account", projectWith(), "lin@example.com", true],
    ["a project whose account is blank", owned(""), "lin@example.com", true],
    ["a project whose account is no text", owned(7), "lin@example.com", true],
    ["for a user without an address, a project of no account", projectWith(), null, true],
    ["for a user without an address, any account's project", owned("lin@example.com"), null, false],
  ])("%s: %s", (_name, project, account, visible) => {
    expect(visibleTo(project, account)).toBe(visible);
  });
});

import { describe, expect, it } from "vitest";
import { asList, asObjectList, asTextList, firstNonEmptyText, nonEmptyText } from "./values";

describe("list and text readers", () => {
  it.each([
    [["a", 1], ["a", 1]],
    [[], []],
    [{ 0: "a" }, []],
    ["ab", []],
    [null, []],
    [undefined, []],
  ])("asList(%o)", (value, expected) => expect(asList(value)).toEqual(expected));

  it.each([
    [[{ a: 1 }, null, [1], "x", { b: 2 }], [{ a: 1 }, { b: 2 }]],
    [{ a: 1 }, []],
    [undefined, []],
  ])("asObjectList(%o)", (value, expected) => expect(asObjectList(value)).toEqual(expected));

  it.each([
    ["x", "x"],
    [" ", " "],
    ["", null],
    [0, null],
    [null, null],
    [undefined, null],
  ])("nonEmptyText(%o)", (value, expected) => expect(nonEmptyText(value)).toBe(expected));

  it.each<[unknown[], string]>([
    [["", null, "b", "c"], "b"],
    [[undefined, 3, " "], " "],
    [["", null], ""],
    [[], ""],
  ])("firstNonEmptyText(%o)", (values, expected) => expect(firstNonEmptyText(...values)).toBe(expected));
});

describe("asTextList", () => {
  it.each<[string, unknown, string[]]>([
    ["keeps the texts of a list in order", ["a", 1, null, "", "b", { c: 1 }, ["d"]], ["a", "", "b"]],
    ["an empty list", [], []],
    ["a text is not a list", "abc", []],
    ["an object is not a list", { 0: "a", length: 1 }, []],
    ["null", null, []],
    ["undefined", undefined, []],
  ])("%s", (_case, value, expected) => {
    expect(asTextList(value)).toEqual(expected);
  });
});

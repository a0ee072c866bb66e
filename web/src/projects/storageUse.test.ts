import { describe, expect, it } from "vitest";
import { storedBytes } from "./storageUse";

describe("storedBytes", () => {
  it.each([
    ["", 0],
    ["abc", 3],
    ["café", 4],
    ["住房 abc", 12],
  ])("%j takes %i bytes", (text, bytes) => {
    expect(storedBytes(text)).toBe(bytes);
  });
});

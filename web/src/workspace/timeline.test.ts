import { describe, expect, it } from "vitest";
import type { Card } from "../projects/model";
import { cardWith } from "../test/projects";
import { closingTime } from "./timeline";

describe("the closing time", () => {
  it.each<[string, Partial<Card>, RegExp | null]>([
    ["the resolution time", { resolvedAt: "2025-03-04T05:06:07.000Z", createdAt: "bad" }, /^\d{2}\/\d{2} \d{2}:\d{2}$/],
    ["the creation time when unresolved", { resolvedAt: null }, /^\d{2}\/\d{2} \d{2}:\d{2}$/],
    ["nothing for a time that cannot be read", { resolvedAt: "昨天" }, null],
  ])("is %s", (_case, fields, pattern) => {
    const time = closingTime(cardWith({ id: "c1", kind: "clarify_qa", ...fields }));
    if (pattern === null) expect(time).toBeNull();
    else expect(time).toMatch(pattern);
  });
});

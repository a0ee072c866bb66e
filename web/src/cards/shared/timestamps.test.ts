import { describe, expect, it } from "vitest";
import { parseTimestamp } from "./timestamps";

describe("platform timestamps", () => {
  const UTC_EIGHT = Date.UTC(2025, 2, 1, 8, 0, 0);
  it.each<[string, unknown, number]>([
    ["a time without a zone is UTC", "2025-03-01T08:00:00", UTC_EIGHT],
    ["Z", "2025-03-01T08:00:00Z", UTC_EIGHT],
    ["lower-case z and blanks around", "  2025-03-01T08:00:00z ", UTC_EIGHT],
    ["an offset of +08:00 is eight hours earlier", "2025-03-01T08:00:00+08:00", UTC_EIGHT - 8 * 3_600_000],
    ["an offset without a colon", "2025-03-01T08:00:00-0130", UTC_EIGHT + 90 * 60_000],
    ["a blank between date and time, with a fraction", "2025-03-01 08:00:00.250", UTC_EIGHT + 250],
    ["a date alone is midnight UTC", "2025-03-01", Date.UTC(2025, 2, 1)],
    ["minutes without seconds", "2025-03-01T08:00", UTC_EIGHT],
  ])("%s", (_case, text, expected) => {
    expect(parseTimestamp(text)).toBe(expected);
  });

  it.each<[string, unknown]>([
    ["garbage", "soon"],
    ["blank", "   "],
    ["no text", 1_740_816_000_000],
    ["null", null],
    ["a day that does not exist", "2025-02-30T08:00:00"],
    ["an hour out of range", "2025-03-01T25:00:00"],
  ])("%s is not a time", (_case, text) => {
    expect(parseTimestamp(text)).toBeNaN();
  });
});

import { describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import {
  budgetFromRefusal,
  jsonBytes,
  sendWithBudget,
  shortenedLength,
  toErrorRecord,
  trimNote,
  trimPayload,
  utf8Bytes,
} from "./contextBudget";

const text = (units: number, unit = "a") => unit.repeat(units);
const numbers = (n: number) => Array.from({ length: n }, (_, i) => i);
const tooLarge = (detail?: unknown) => new RequestError(413, "context_too_large", "上下文过大", detail);

describe("byte measures", () => {
  it.each<[unknown, number]>([
    [{ a: 1 }, 7],
    ["é", 4],
    ["😀", 6],
    [undefined, 0],
    [() => 1, 0],
  ])("jsonBytes(%o) is %i", (value, bytes) => expect(jsonBytes(value)).toBe(bytes));

  it("utf8Bytes counts encoded bytes, not code units", () => {
    expect(utf8Bytes("a中😀")).toBe(1 + 3 + 4);
  });
});

describe("trimPayload", () => {
  it.each([
    [2, 1],
    [4, 3],
    [8, 6],
    [100, 75],
    [3, 2],
  ])("a list of %i keeps %i after one cut", (n, kept) => expect(shortenedLength(n)).toBe(kept));

  it("leaves a payload under target with no sample key alone", () => {
    const trim = trimPayload({ goal: "x", stats: [1, 2] }, 16_384);
    expect(trim).toMatchObject({ trimmed: false, overBudget: false, notes: [], target: 14_745 });
    expect(trimNote(trim, 16_384)).toBeNull();
  });

  it("removes sample keys at any depth, naming their paths", () => {
    const trim = trimPayload({ stats: [{ n: 1 }, { n: 2, values: [1, 2] }] }, 16_384);
    expect(trim.payload).toEqual({ stats: [{ n: 1 }, { n: 2 }] });
    expect(trim.trimmed).toBe(true);
    expect(trim.notes).toEqual(["去掉样本值键 stats[1].values"]);
    expect(trimNote(trim, 16_384)).toMatch(/（去掉样本值键 stats\[1\]\.values）$/);
  });

  it("names four removed paths and counts the rest", () => {
    const payload = { a: { sample: 1 }, b: { raw: 2 }, c: [{ head: 3 }], d: { map: 4 }, e: { codes: 5 } };
    expect(trimPayload(payload, 16_384).notes[0]).toBe("去掉样本值键 a.sample、b.raw、c[0].head、d.map 等 5 处");
  });

  it("cuts an unprotected long text before any protected list", () => {
    const payload = { goal: text(2_000), schema_summary: { columns: numbers(5_000) } };
    const trim = trimPayload(payload, 16_384, { protect: ["schema_summary"], headroom: 0 });
    expect(trim.notes[0]).toBe("goal: 2000→256");
    expect((trim.payload as { goal: string }).goal).toBe(`${text(255)}…`);
  });

  it("cuts the larger list first, and of equal lists the one met first", () => {
    const unequal = trimPayload({ small: [text(5_990), "b"], large: [text(8_990), "b"] }, 14_000, { headroom: 0 });
    expect(unequal.notes[0]).toBe("large: 2→1");
    const equal = trimPayload({ first: [1, 2, 3, 4], second: [5, 6, 7, 8] }, 30, { headroom: 0 });
    expect(equal.notes[0]).toMatch(/^first: 4→/);
  });

  it("cuts texts over 256 code units only", () => {
    const trim = trimPayload({ keep: text(256), cut: text(257) }, 300, { headroom: 0 });
    const result = trim.payload as { keep: string; cut: string };
    expect(result.keep).toHaveLength(256);
    expect(result.cut).toBe(`${text(255)}…`);
    expect(trim.notes).toEqual(["cut: 257→256"]);
  });

  it("records one note per path with its first length and its last", () => {
    const trim = trimPayload({ rows: numbers(100) }, 60, { headroom: 0 });
    expect(trim.notes).toHaveLength(1);
    expect(trim.notes[0]).toMatch(/^rows: 100→\d+$/);
    expect(trim.overBudget).toBe(false);
  });

  it("sends what it cannot shrink, saying it is over budget", () => {
    const trim = trimPayload({ id: text(200) }, 50, { headroom: 0 });
    expect(trim).toMatchObject({ trimmed: false, overBudget: true });
  });

  it("subtracts headroom and reserve from the budget", () => {
    expect(trimPayload({}, 16_384, { reserve: 160 }).target).toBe(14_585);
    expect(trimPayload({}, 100, { reserve: 500 }).target).toBe(0);
  });
});

describe("budgetFromRefusal", () => {
  it.each<[string, unknown, number | null]>([
    ["a limit in detail", tooLarge({ max_bytes: 12_000.7 }), 12_000],
    ["a limit one level down", tooLarge({ detail: { max_bytes: 16_384 } }), 16_384],
    ["no limit", tooLarge({ code: "context_too_large" }), 16_384],
    ["a limit of zero", tooLarge({ max_bytes: 0 }), 16_384],
    ["another code", new RequestError(400, "bad_request", "x", { max_bytes: 100 }), null],
    ["a plain error", new Error("context_too_large"), null],
  ])("%s", (_, error, budget) => expect(budgetFromRefusal(error)).toBe(budget));
});

describe("sendWithBudget", () => {
  const big = () => ({ goal: "g", rows: numbers(20_000), keep: { values: [1] } });

  it("sends open-tier payloads untouched and passes a refusal straight on", async () => {
    const payload = big();
    const send = vi.fn().mockRejectedValue(tooLarge({ max_bytes: 1_000 }));
    await expect(sendWithBudget({ tier: "open", payload, send })).rejects.toMatchObject({ code: "context_too_large" });
    expect(send).toHaveBeenCalledTimes(1);
    expect(send.mock.calls[0][0]).toBe(payload);
  });

  it.each<[string, unknown, number]>([
    ["the named limit", { max_bytes: 12_000 }, 12_000],
    ["a shrunk budget when the limit equals it", { detail: { max_bytes: 16_384 } }, 13_926],
    ["a shrunk budget when no limit is named", undefined, 13_926],
    ["a larger limit as it comes", { max_bytes: 20_000 }, 20_000],
  ])("retries once with %s", async (_, detail, second) => {
    const payload = big();
    const snapshot = structuredClone(payload);
    const send = vi
      .fn<(p: Record<string, unknown>, attempt: 0 | 1) => Promise<string>>()
      .mockRejectedValueOnce(tooLarge(detail))
      .mockResolvedValueOnce("ok");
    const run = await sendWithBudget({ tier: "controlled", payload, send, reserve: 100 });
    expect(run.maxBytes).toBe(second);
    expect(run.result).toBe("ok");
    expect(send.mock.calls.map((call) => call[1])).toEqual([0, 1]);
    expect(jsonBytes(send.mock.calls[1][0])).toBeLessThanOrEqual(Math.floor(second * 0.9) - 100);
    expect(run.note).toMatch(new RegExp(`^受控档位上下文预算 ${(second / 1024).toFixed(1)} KB：已裁剪 `));
    expect(payload).toEqual(snapshot);
  });

  it("gives up after the second refusal and on any other error", async () => {
    const twice = vi.fn().mockRejectedValue(tooLarge());
    await expect(sendWithBudget({ tier: "controlled", payload: big(), send: twice })).rejects.toMatchObject({
      code: "context_too_large",
    });
    expect(twice).toHaveBeenCalledTimes(2);
    const other = vi.fn().mockRejectedValue(new RequestError(500, "http_500", "x"));
    await expect(sendWithBudget({ tier: "controlled", payload: big(), send: other })).rejects.toMatchObject({ code: "http_500" });
    expect(other).toHaveBeenCalledTimes(1);
  });

  it("notes at most three steps", async () => {
    const payload = { a: { sample: 1 }, b: numbers(5_000), c: numbers(5_000), d: numbers(5_000) };
    const run = await sendWithBudget({ tier: "controlled", payload, send: async () => null, maxBytes: 4_096 });
    expect(run.trim?.notes.length).toBeGreaterThan(3);
    expect(run.note).toMatch(/（去掉样本值键 a\.sample；[^；]+；[^；]+ …）$/);
  });
});

describe("toErrorRecord", () => {
  it.each<[unknown, { code: string; message: string }]>([
    [new RequestError(503, "http_503", "引擎请求失败"), { code: "http_503", message: "引擎请求失败" }],
    [new Error("boom"), { code: "error", message: "boom" }],
    ["text", { code: "error", message: "text" }],
  ])("%o", (error, record) => expect(toErrorRecord(error)).toEqual(record));
});

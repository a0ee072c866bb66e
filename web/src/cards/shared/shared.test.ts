import { describe, expect, it, vi } from "vitest";
import type { PriceSheet } from "../../api/platform";
import type { Card, Project } from "../../projects/model";
import { cardWith, projectWith } from "../../test/projects";
import { addCharge, announceCard, confirmAtStage, insertAnnounced, newCard, withLatestCard, type StageClosing } from "./cardOps";
import { platformWebOriginFor } from "../../runtime/config";
import { MODEL_ALIAS, complianceTier, modelFor } from "./compliance";
import { contextOf, copyContext } from "./context";
import { createSheetCache, estimateCost, priceFor } from "./cost";
import { extractJsonObject, formatCount, formatPercent, sanitizeForPrompt, summarisePayload } from "./text";

const withCards = (...cards: Card[]) => projectWith({ cards });

describe("complianceTier", () => {
  const spec = (id: string, data: Card["data"]) => cardWith({ id, kind: "dataset_spec", data });
  const chosen = (id: string, status: Card["status"], data: Card["data"]) =>
    cardWith({ id, kind: "db_candidates", status, data });

  it.each<[string, Project, "open" | "controlled"]>([
    ["no data-source cards", withCards(cardWith({ id: "c1", kind: "clarify_qa" })), "open"],
    [
      "a confirmed choice of mimic-iv, whatever a later dataset card names",
      withCards(chosen("c1", "confirmed", { database_id: "mimic-iv" }), spec("c2", { database_id: "nhanes" })),
      "controlled",
    ],
    ["a confirmed choice marked controlled", withCards(chosen("c1", "confirmed", { tier: "controlled", database_id: "x" })), "controlled"],
    [
      "the latest confirmed choice, when an earlier one was controlled",
      withCards(chosen("c1", "confirmed", { database_id: "seer" }), chosen("c2", "confirmed", { database_id: "nhanes" })),
      "open",
    ],
    [
      "an unconfirmed choice is ignored in favour of the dataset card",
      withCards(chosen("c1", "awaiting_user", { database_id: "eicu" }), spec("c2", { database_id: "nhanes" })),
      "open",
    ],
    ["the latest dataset card for a controlled database", withCards(spec("c1", { database_id: "nhanes" }), spec("c2", { database_id: "mimic-iii" })), "controlled"],
    [
      "an import whose result names a controlled database",
      withCards(cardWith({ id: "c1", kind: "import_check", data: { import_result: { database_id: "seer" } } })),
      "controlled",
    ],
    [
      "a later source card without a database lets the walk go on",
      withCards(spec("c1", { database_id: "eicu" }), cardWith({ id: "c2", kind: "download_location", data: {} })),
      "controlled",
    ],
    [
      "a card of another kind naming a controlled database decides nothing",
      withCards(cardWith({ id: "c1", kind: "authorization_attest", data: { database_id: "mimic-iv" } }), spec("c2", { database_id: "nhanes" })),
      "open",
    ],
    [
      "an analysis card's context names no data source",
      withCards(spec("c1", { database_id: "nhanes" }), cardWith({ id: "c2", kind: "cleaning_plan", data: { database_id: "seer" } })),
      "open",
    ],
  ])("%s", (_case, project, tier) => {
    expect(complianceTier(project)).toBe(tier);
  });
});

describe("modelFor", () => {
  it("names the one alias whatever the sheet prefers", () => {
    expect([modelFor("report_writer", "gpt-4o"), modelFor()]).toEqual([MODEL_ALIAS, MODEL_ALIAS]);
  });
});

const price = (input: number, output: number, source = "flat_rate") => ({
  input_cny_per_1k: input,
  output_cny_per_1k: output,
  source,
  multiplier: 1,
});
const sheetOf = (charge: Record<string, unknown>): PriceSheet => ({ effective_charge: charge });

describe("the cost model", () => {
  it.each<[string, PriceSheet, string, number | undefined, number | null]>([
    ["report_writer at 0.02/0.06, five calls", sheetOf({ models: { [MODEL_ALIAS]: price(0.02, 0.06) } }), "report_writer", 5, 2.25],
    ["intent_clarifier at 0.01/0.02, rounded to cents", sheetOf({ models: { [MODEL_ALIAS]: price(0.01, 0.02) } }), "intent_clarifier", undefined, 0.08],
    [
      "the flat-rate entry when the alias has none",
      sheetOf({ flat_rate_model: "flat", models: { other: price(9, 9), flat: price(0.01, 0.02) } }),
      "intent_clarifier",
      undefined,
      0.08,
    ],
    ["the first entry when nothing else applies", sheetOf({ models: { first: price(0.02, 0.06), second: price(9, 9) } }), "report_writer", 1, 0.45],
    ["no models", sheetOf({}), "chat_turn", 1, null],
    ["an agent without coefficients", sheetOf({ models: { [MODEL_ALIAS]: price(1, 1) } }), "nobody", 1, null],
    ["prices that are not numbers", sheetOf({ models: { [MODEL_ALIAS]: { input_cny_per_1k: "0.1" } } }), "chat_turn", 1, null],
  ])("%s", (_case, sheet, agent, multiplier, cny) => {
    expect(estimateCost(sheet, agent, multiplier)?.cny ?? null).toBe(cny);
  });

  it("reports the price under the alias with its source", () => {
    const sheet = sheetOf({ flat_rate_model: "flat", models: { flat: price(0.01, 0.02, "model_catalog_fallback") } });
    expect(priceFor(sheet, "chat_turn")).toEqual({
      model: MODEL_ALIAS,
      input: 0.01,
      output: 0.02,
      source: "model_catalog_fallback",
      multiplier: 1,
    });
  });

  it("remembers the first sheet that loads, but not a failure", async () => {
    const fetchSheet = vi
      .fn<() => Promise<PriceSheet>>()
      .mockRejectedValueOnce(new Error("down"))
      .mockResolvedValueOnce({ version: "v1" });
    const cache = createSheetCache(fetchSheet);
    await expect(cache.load()).rejects.toThrow("down");
    const [first, second] = await Promise.all([cache.load(), cache.load()]);
    expect([first, second, await cache.load(), cache.peek()]).toEqual(Array(4).fill({ version: "v1" }));
    expect(fetchSheet).toHaveBeenCalledTimes(2);
  });
});

describe("addCharge", () => {
  const project = withCards(cardWith({ id: "c1", kind: "clarify_qa" }), cardWith({ id: "c2", kind: "clarify_qa", chargedCny: 0.1 }));
  const charged = { ...project, chargedCny: 1 };

  it.each<[string, string, number, number, number | null]>([
    ["a card charged for the first time", "c1", 0.42, 1.42, 0.42],
    ["a card charged before", "c2", 0.2, 1.2, 0.30000000000000004],
  ])("books %s on the card and the project", (_case, cardId, amount, total, cardTotal) => {
    const after = addCharge(charged, cardId, amount);
    const card = after.cards.find((entry) => entry.id === cardId);
    expect([after.chargedCny, card?.chargedCny, card?.chargedSource]).toEqual([total, cardTotal, "ledger"]);
  });

  it("charges the project when the card is gone", () => {
    expect(addCharge(charged, "card_gone", 0.5).chargedCny).toBe(1.5);
  });

  it.each([[Number.NaN], [Number.POSITIVE_INFINITY], [0], [-0.3], [null], [undefined]])(
    "leaves the project as it is for %s",
    (amount) => {
      expect(addCharge(charged, "c1", amount)).toBe(charged);
    },
  );
});

describe("cards", () => {
  it("makes a card with the defaults filled in", () => {
    const card = newCard({ kind: "describe", stage: "imputed", title: "C08 描述统计", data: { a: 1 } });
    expect(card).toMatchObject({
      status: "awaiting_user",
      blocking: true,
      allowChat: false,
      estCostCny: null,
      chargedCny: null,
      chargedSource: "none",
      resolvedAt: null,
    });
    expect(card.id).toMatch(/^card_[0-9a-z]{8}$/);
  });

  it("announces a card in the chat once", () => {
    const card = cardWith({ id: "c1", kind: "clarify_qa", title: "C01 澄清问答" });
    const once = announceCard(projectWith(), card);
    expect(announceCard(once, card)).toBe(once);
    expect(once.messages.map(({ role, text, cardId }) => [role, text, cardId])).toEqual([["assistant", "C01 澄清问答", "c1"]]);
  });

  it("inserts a card in place of a live one of its kind and announces it", () => {
    const old = cardWith({ id: "c1", kind: "results", title: "C11 结果图表" });
    const fresh = cardWith({ id: "c2", kind: "results", title: "C11 结果图表" });
    const next = insertAnnounced(projectWith({ cards: [old] }), fresh);
    expect(next.cards.map(({ id, status }) => [id, status])).toEqual([["c1", "superseded"], ["c2", "awaiting_user"]]);
    expect(next.messages.map(({ role, cardId }) => [role, cardId])).toEqual([["assistant", "c2"]]);
  });

  it("confirms a card at its stage: data, decision, stage and chat note, never moving the project back", () => {
    const closing: StageClosing = {
      stage: "cleaned",
      data: { summary: "done" },
      decision: { cardType: "cleaning_plan", source: "user", choice: { a: 1 }, rationale: "r", chargedCny: null },
      message: "closed",
      resolvedAt: "2026-01-02T00:00:00.000Z",
    };
    const cards = [cardWith({ id: "c1", kind: "cleaning_plan", stage: "imported", data: { kept: true } })];
    for (const [from, to] of [["imported", "cleaned"], ["described", "described"]] as const) {
      const next = confirmAtStage(projectWith({ stage: from, cards }), "c1", closing);
      expect(next.stage).toBe(to);
      expect(next.cards[0]).toMatchObject({ status: "confirmed", stage: "cleaned", resolvedAt: "2026-01-02T00:00:00.000Z", data: { kept: true, summary: "done" } });
      expect(next.decisions.map(({ cardType, stage, choice }) => [cardType, stage, choice])).toEqual([["cleaning_plan", "cleaned", { a: 1 }]]);
      expect(next.messages.map(({ role, text }) => [role, text])).toEqual([["system", "closed"]]);
    }
  });

  it("builds a change from the card as stored when it runs, and leaves a project without it alone", () => {
    const rename = withLatestCard("c1", (card, project) => ({ ...project, name: `${project.name}:${card.title}` }));
    const stored = projectWith({ name: "p", cards: [cardWith({ id: "c1", kind: "results", title: "later" })] });
    expect(rename(stored).name).toBe("p:later");
    const without = projectWith({ cards: [cardWith({ id: "c2", kind: "results" })] });
    expect(rename(without)).toBe(without);
  });

  it("reads the context tolerantly and copies it with an absent supplement as null", () => {
    const context = contextOf({
      data: { dataset_id: 7, raw_dataset_id: "raw_1", survey_design: { weight: "w", psu: 3 }, ai_mode: "PAID" },
    });
    expect(context).toEqual({
      dataset_id: "",
      raw_dataset_id: "raw_1",
      survey_design: { weight: "w", psu: "", strata: "" },
      ai_mode: "rules",
      database_id: null,
      supplemented_dataset_id: null,
    });
    expect(contextOf({ data: { survey_design: { weight: "" } } }).survey_design).toBeNull();
    const { supplemented_dataset_id: _dropped, ...partial } = { ...context, ai_mode: "paid" as const };
    expect(copyContext(partial as typeof context)).toMatchObject({ ai_mode: "paid", supplemented_dataset_id: null });
  });
});

describe("text helpers", () => {
  it.each<[number | null | undefined, number | undefined, string]>([
    [0.123, undefined, "12.3%"],
    [1, undefined, "100.0%"],
    [1.5, undefined, "1.5%"],
    [0.5, 0, "50%"],
    [Number.NaN, undefined, "—"],
    [null, undefined, "—"],
  ])("formatPercent(%s, %s) is %s", (x, digits, text) => {
    expect(formatPercent(x, digits)).toBe(text);
  });

  it.each<[number | null | undefined, string]>([
    [1234567, "1,234,567"],
    [undefined, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("formatCount(%s) is %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  it("keeps commas, bars and tabs of user text out of the prompt's separators", () => {
    expect(sanitizeForPrompt("a,b|c\td")).toBe("a，b／c d");
  });
});

describe("extractJsonObject", () => {
  it.each<[string, string, unknown]>([
    ["a fenced JSON block with text around it", '好的：\n```JSON\n{"a": 1}\n```\n以上。', { a: 1 }],
    ["a bare object in prose", '结论 {"a": {"b": 2}} 完', { a: { b: 2 } }],
    ["a fence without an object, then the whole text", '```\n无\n``` 然后 {"a": 3}', { a: 3 }],
    ["a list", "[1, 2]", null],
    ["a list of objects inside a fence", '```json\n[{"a": 1}, {"b": 2}]\n```', null],
    ["no braces", "没有 JSON", null],
    ["a closing brace before the opening one", "} x {", null],
    ["two objects, which make no JSON together", '{"a": 1} 和 {"b": 2}', null],
  ])("%s", (_case, text, value) => {
    expect(extractJsonObject(text)).toEqual(value);
  });
});

describe("summarisePayload", () => {
  it("replaces samples by their counts and keeps the shape", () => {
    expect(summarisePayload({ values: [1, 2, 3], min: 0, nested: { codes: { a: 1, b: 2 } } })).toEqual({
      values_n: 3,
      min: 0,
      nested: { codes_n: 2 },
    });
  });

  it("keeps at most 20 scalar list members and drops nulls", () => {
    const columns = [...Array.from({ length: 25 }, (_, i) => `c${i}`), { x: 1 }];
    const summary = summarisePayload({ columns: [null, true, 1, ...columns], sample: "one", gone: null, flag: false });
    expect(summary).toEqual({
      columns: [1, ...Array.from({ length: 19 }, (_, i) => `c${i}`)],
      sample_n: 1,
      flag: false,
    });
  });
});

describe("the platform's web origin", () => {
  it.each([
    ["https://platform.example.org/api", "https://platform.example.org"],
    ["HTTP://127.0.0.1:9000/api", "HTTP://127.0.0.1:9000"],
    ["https://platform.example.org/v2", "https://platform.example.org/v2"],
    ["/api", "https://platform.quillmoor.top"],
  ])("for %s is %s", (base, origin) => {
    expect(platformWebOriginFor(base)).toBe(origin);
  });
});

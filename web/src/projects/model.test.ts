import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  activeCard,
  addDecision,
  addMessage,
  advanceStage,
  makeId,
  newProject,
  patchCard,
  upsertCard,
  type Card,
  type CardKind,
  type CardStatus,
  type Project,
  type Stage,
} from "./model";
import { cardWith } from "../test/projects";

const NOW = "2026-03-01T08:00:00.000Z";

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(NOW) });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function card(id: string, kind: CardKind, status: CardStatus, data: Card["data"] = {}): Card {
  return cardWith({ id, kind, status, data, blocking: false, createdAt: "2026-01-01T00:00:00.000Z" });
}

function project(cards: Card[] = [], extra: Partial<Project> = {}): Project {
  return { ...newProject("prj_test0001", "p", "", "2026-01-01T00:00:00.000Z"), cards, ...extra };
}

const statuses = (p: Project) => p.cards.map((c) => `${c.id}:${c.status}`);

describe("newProject", () => {
  it.each([
    ["a question", "腰围与冠心病", 1],
    ["a question of blanks, kept as given", "   ", 0],
    ["no question", "", 0],
  ])("with %s starts at intake with %i first message(s)", (_case, question, count) => {
    const p = newProject("prj_1", "n", question, NOW);
    expect(p).toMatchObject({ stage: "intake", question, chargedCny: 0, createdAt: NOW, updatedAt: NOW });
    expect(p.messages).toHaveLength(count);
    if (count === 1) expect(p.messages[0]).toEqual({ seq: 1, role: "user", text: question, cardId: null, at: NOW });
  });
});

describe("makeId", () => {
  it("takes the first 8 characters of a random UUID", () => {
    expect(makeId("prj")).toMatch(/^prj_[0-9a-f]{8}$/);
  });

  it("falls back on a base-36 number without UUIDs", () => {
    vi.stubGlobal("crypto", {});
    vi.spyOn(Math, "random").mockReturnValue(0.123456789);
    expect(makeId("card")).toBe(`card_${(0.123456789).toString(36).slice(2, 10)}`);
  });
});

describe("addMessage and addDecision", () => {
  it.each([
    ["an empty log", [], 1],
    ["numbers out of order", [3, 7, 5], 8],
  ])("number after %s", (_case, seqs, next) => {
    const entries = seqs.map((seq) => ({ seq, role: "user" as const, text: "", cardId: null, at: NOW }));
    const decisions = seqs.map((seq) => ({
      seq, at: NOW, cardType: "describe" as const, stage: "described" as const,
      source: "user" as const, choice: {}, rationale: "", chargedCny: null,
    }));
    const p = project([], { messages: entries, decisions });
    expect(addMessage(p, "assistant", "hi").messages.at(-1)).toEqual({
      seq: next, role: "assistant", text: "hi", cardId: null, at: NOW,
    });
    const decided = addDecision(p, {
      seq: 99, at: "1999-01-01T00:00:00.000Z", cardType: "describe", stage: "described",
      source: "ai", choice: { x: 1 }, rationale: "r", chargedCny: 0.5,
    });
    expect(decided.decisions.at(-1)).toMatchObject({ seq: next, at: NOW, choice: { x: 1 } });
    expect(p.messages).toHaveLength(seqs.length);
    expect(p.decisions).toHaveLength(seqs.length);
  });
});

describe("upsertCard", () => {
  it("supersedes only live cards of the same kind and appends the new card", () => {
    const before = project([
      card("a", "describe", "awaiting_user"),
      card("b", "describe", "confirmed"),
      card("c", "results", "generating"),
      { ...card("d", "describe", "needs_review"), resolvedAt: "2026-02-01T00:00:00.000Z" },
    ]);
    const after = upsertCard(before, card("e", "describe", "generating"));
    expect(statuses(after)).toEqual(["a:superseded", "b:confirmed", "c:generating", "d:superseded", "e:generating"]);
    expect(after.cards[3]?.resolvedAt).toBe("2026-02-01T00:00:00.000Z");
    expect(statuses(before)).toEqual(["a:awaiting_user", "b:confirmed", "c:generating", "d:needs_review"]);
    expect(after.cards[1]).toBe(before.cards[1]);
  });

  it("replaces a card with the same id in place and supersedes the other live ones of its kind", () => {
    const before = project([card("a", "describe", "awaiting_user"), card("x", "results", "proposed"), card("b", "describe", "proposed")]);
    const after = upsertCard(before, card("a", "describe", "needs_review", { v: 2 }));
    expect(statuses(after)).toEqual(["a:needs_review", "x:proposed", "b:superseded"]);
    expect(after.cards[0]?.data).toEqual({ v: 2 });
  });
});

describe("patchCard", () => {
  const before = project([card("a", "describe", "awaiting_user", { summary: "s", keep: 1 }), card("b", "results", "proposed")]);

  it.each([
    ["merges data member by member", { status: "confirmed", data: { summary: "x" } }, "confirmed", { summary: "x", keep: 1 }],
    ["keeps data when the patch has none", { status: "rejected" }, "rejected", { summary: "s", keep: 1 }],
  ] as const)("%s", (_case, patch, status, data) => {
    const after = patchCard("a", patch)(before);
    expect(after.cards[0]).toMatchObject({ status, data });
    expect(after.cards[1]).toBe(before.cards[1]);
  });

  it("changes nothing for an unknown id", () => {
    expect(patchCard("zz", { status: "confirmed" })(before)).toBe(before);
  });
});

describe("advanceStage", () => {
  it.each<[Stage, string, Stage]>([
    ["intake", "routed", "routed"],
    ["routed", "described", "described"],
    ["imported", "routed", "imported"],
    ["imported", "imported", "imported"],
    ["routed", "nowhere", "routed"],
  ])("from %s to %s gives %s", (from, to, expected) => {
    expect(advanceStage(project([], { stage: from }), to).stage).toBe(expected);
  });
});

describe("activeCard", () => {
  it.each([
    ["the last live card of any kind", [card("a", "describe", "awaiting_user"), card("b", "results", "generating"), card("c", "billing", "confirmed")], "b"],
    ["none when every card is closed or blocked", [card("a", "describe", "confirmed"), card("b", "results", "blocked")], null],
    ["none without cards", [], null],
  ])("is %s", (_case, cards, id) => {
    expect(activeCard(project(cards))?.id ?? null).toBe(id);
  });
});

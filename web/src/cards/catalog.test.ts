import { describe, expect, it } from "vitest";
import { CARD_CODES } from "../projects/model";
import { cardWith, projectWith } from "../test/projects";
import { offeredEntries } from "../workspace/StageHost";
import { CARD_DEFINITIONS, cardComponentFor, cardDefinition } from "./catalog";

describe("the card definitions", () => {
  it("name each kind once, with the workflow model's code at the head of the title", () => {
    const kinds = CARD_DEFINITIONS.map((definition) => definition.kind);
    expect(new Set(kinds).size).toBe(kinds.length);
    for (const definition of CARD_DEFINITIONS) {
      expect(definition.code).toBe(CARD_CODES[definition.kind]);
      expect(definition.title.startsWith(`${definition.code} `)).toBe(true);
    }
    expect(cardDefinition("clarify_qa")?.title).toBe("C01 澄清问答");
  });

  it.each<[string, string, boolean]>([
    ["a built card", "clarify_qa", true],
    ["a built card of the analysis chain", "run_progress", true],
    ["a name that is no kind", "toString", false],
  ])("give a component for %s only when it is built", (_case, kind, built) => {
    expect(cardComponentFor(kind) !== null).toBe(built);
  });

  it("draw every card kind of the workflow", () => {
    expect(Object.keys(CARD_CODES).filter((kind) => cardComponentFor(kind) === null)).toEqual([]);
  });

  it.each<[string, boolean, string[]]>([
    ["without a deferred description", false, ["C01 · intake", "C02 · routed", "C03 · dataset_quoted"]],
    ["with a deferred description", true, ["C01 · intake", "C02 · routed", "C03 · dataset_quoted", "C08 · imputed"]],
  ])("offer the stage entries in workflow order %s", (_case, deferred, codes) => {
    const describeCard = cardWith({ id: "c8", kind: "describe", status: "superseded", data: { deferred } });
    const entries = offeredEntries(projectWith({ cards: [describeCard] }));
    expect(entries.map((definition) => `${definition.code} · ${definition.entry.stage}`)).toEqual(codes);
  });
});

import { describe, expect, it } from "vitest";
import { projectText } from "./storedText";

const card = (id: string, data: Record<string, unknown> = {}) => ({ id, kind: "describe", status: "awaiting_user", data });

describe("a project's stored text", () => {
  it.each([
    ["a project", { id: "prj_1", name: "腰围 \"研究\"", cards: [card("c1", { rows: [1, 2.5, null] }), card("c2")], decisions: [], chargedCny: 1.2 }],
    ["members without JSON left out", { id: "prj_2", cards: [card("c1", { gone: undefined })], note: undefined, fn: () => 1 }],
    ["cards that are not objects", { id: "prj_3", cards: [null, 7, "text", undefined, [1, 2]] }],
    ["no cards", { id: "prj_4", messages: [{ seq: 1, text: "\u2028" }] }],
    ["cards that are not a list", { id: "prj_5", cards: { c1: card("c1") } }],
    ["a list with holes", { id: "prj_8", cards: [, card("c1"), , card("c2")] }],
    ["a member with its own JSON", { id: "prj_6", at: new Date(0), cards: [] }],
    ["numeric keys first, as JSON orders them", { b: 1, 2: "two", a: [], 1: "one", cards: [] }],
    ["a list", [card("c1"), card("c2")]],
    ["boxed values", { id: "prj_7", cards: [card("c1", { name: Object("boxed"), n: Object(3) })] }],
    ["a text", "velde"],
    ["null", null],
  ])("%s reads as JSON.stringify writes it", (_, value) => {
    expect(projectText(value)).toBe(JSON.stringify(value));
  });

  it("serialises each part once, down to a card's data members, however often the project is saved", () => {
    let reads = 0;
    const wide = {
      get columns() {
        reads += 1;
        return Array.from({ length: 3 }, (_, i) => ({ name: `lab_${i}` }));
      },
    };
    const first = { id: "prj_1", cards: [card("c1", { wide, ticked: false }), card("c2")] };
    const ticked = { ...first.cards[0], data: { ...first.cards[0].data, ticked: true } };
    const later = { ...first, name: "renamed", cards: [ticked, first.cards[1]] };
    expect(projectText(first)).toBe(JSON.stringify(first));
    const expected = JSON.stringify(later);
    reads = 0;
    expect(projectText(later)).toBe(expected);
    expect(reads).toBe(0);
  });
});

describe("a part whose text is kept", () => {
  it("cannot be changed in place, which would save the old text", () => {
    const rows = [{ age: 41 }];
    const data: Record<string, unknown> = { rows, ticked: false };
    const project = { id: "prj_1", name: "住房与健康", cards: [card("c1", data)], decisions: [] as unknown[] };
    projectText(project);
    expect(() => {
      project.name = "改名";
    }).toThrow(TypeError);
    expect(() => project.decisions.push({ seq: 1 })).toThrow(TypeError);
    expect(() => {
      data.ticked = true;
    }).toThrow(TypeError);
    expect(() => {
      (rows[0] as { age: number }).age = 42;
    }).toThrow(TypeError);
    expect(projectText(project)).toBe(JSON.stringify(project));
  });

  it("is frozen only as far as plain records and lists go", () => {
    const bytes = new Uint8Array([1, 2]);
    const at = new Date(0);
    expect(projectText({ id: "prj_1", cards: [card("c1", { bytes, at })] })).toBe(
      JSON.stringify({ id: "prj_1", cards: [card("c1", { bytes, at })] }),
    );
    expect(Object.isFrozen(at)).toBe(false);
    bytes[0] = 9;
    expect(bytes[0]).toBe(9);
  });
});

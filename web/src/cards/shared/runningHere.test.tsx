import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { forgetWorkHere, markAfter, useWorkHere, workHere, type Mark, type MarkStep } from "./runningHere";
import { mount, unmountAll } from "../../test/render";

afterEach(() => {
  unmountAll();
  forgetWorkHere();
});

describe("markAfter", () => {
  const cases: [string, readonly MarkStep<string>[], Mark<string> | undefined][] = [
    ["nothing run", [], undefined],
    ["a run begun", [{ begin: 1, value: "a" }], { runs: [1], value: "a" }],
    ["a run that said more", [{ begin: 1, value: "a" }, { say: "b" }], { runs: [1], value: "b" }],
    ["a run ended", [{ begin: 1, value: "a" }, { end: 1 }], undefined],
    ["a run ended twice", [{ begin: 1, value: "a" }, { end: 1 }, { end: 1 }], undefined],
    ["words after the end", [{ begin: 1, value: "a" }, { end: 1 }, { say: "b" }], undefined],
    ["the end of a run never begun", [{ begin: 1, value: "a" }, { end: 2 }], { runs: [1], value: "a" }],
    ["two runs, the first ended", [{ begin: 1, value: "a" }, { begin: 2, value: "b" }, { end: 1 }], { runs: [2], value: "b" }],
    ["two runs, the second ended", [{ begin: 1, value: "a" }, { begin: 2, value: "b" }, { end: 2 }], { runs: [1], value: "b" }],
    ["two runs, both ended", [{ begin: 1, value: "a" }, { begin: 2, value: "b" }, { end: 2 }, { end: 1 }], undefined],
  ];
  it.each(cases)("%s", (_, steps, expected) => {
    expect(steps.reduce<Mark<string> | undefined>(markAfter, undefined)).toEqual(expected);
  });
});

describe("work marked in the page", () => {
  const READING = workHere<string>("test reading");

  function Shown({ cardId }: { readonly cardId: string }) {
    return <span>{useWorkHere(READING, cardId) ?? "idle"}</span>;
  }

  it("is seen by a view shown after it began, follows what it says and ends with its last run", () => {
    const run = READING.begin("card_a", "run_1");
    const view = mount(<Shown cardId="card_a" />);
    const other = mount(<Shown cardId="card_b" />);
    expect([view.container.textContent, other.container.textContent]).toEqual(["run_1", "idle"]);

    act(() => run.say("run_1 · section 2"));
    expect(view.container.textContent).toBe("run_1 · section 2");
    const again = READING.begin("card_a", "run_2");
    act(() => run.end());
    expect(view.container.textContent).toBe("run_2");
    act(() => again.end());
    expect(view.container.textContent).toBe("idle");
    expect(READING.now("card_a")).toBeUndefined();
  });

  it("keeps kinds of work apart on one card", () => {
    const other = workHere<string>("test other");
    const run = other.begin("card_a", "x");
    expect([other.now("card_a"), READING.now("card_a")]).toEqual(["x", undefined]);
    run.end();
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { MarkdownView } from "./MarkdownView";
import { INJECTIONS, stressInputs } from "./corpus";
import { parseMarkdown } from "./parse";
import { mount, type Mounted } from "../test/render";
import { foreignParts } from "./testSupport";

/**
 * A generous bound for parsing and rendering one hostile input into the test
 * page: linear work takes a small fraction of it, while any quadratic step on
 * inputs of this size would take minutes.
 */
const BUDGET_MS = 8000;

let mounted: Mounted | null = null;

afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const corpus = [...INJECTIONS, ...stressInputs()];

describe("hostile input", () => {
  it.each(corpus)(
    "renders %s quickly with nothing but the renderer's own elements and attributes",
    (_name, text) => {
      const started = performance.now();
      mounted = mount(<MarkdownView text={text} />);
      const elapsed = performance.now() - started;

      const root = mounted.container.firstElementChild;
      expect(root?.className).toBe("md-root");
      expect(mounted.container.childElementCount).toBe(1);
      expect(foreignParts(root as Element)).toEqual([]);
      expect(root?.querySelector(".md-plain")).toBeNull();
      expect(document.querySelectorAll("body script, body iframe, body object, body embed, body img")).toHaveLength(0);
      expect(elapsed).toBeLessThan(BUDGET_MS);
    },
    30_000,
  );

  it("keeps every character of a text without markup", () => {
    const text = "<b onclick=alert(1)>&amp; \"quoted\" 'single'</b>";
    mounted = mount(<MarkdownView text={text} />);
    expect(mounted.container.textContent).toBe(text);
  });

  it.each(corpus.map(([name, text]) => [name, text] as const))("parses %s the same way twice", (_name, text) => {
    expect(parseMarkdown(text)).toEqual(parseMarkdown(text));
  });
});

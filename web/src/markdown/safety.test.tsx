import { afterEach, describe, expect, it } from "vitest";
import { MarkdownView } from "./MarkdownView";
import { INJECTIONS, stressInputs } from "./corpus";
import { parseMarkdown } from "./parse";
import { mount, type Mounted } from "../test/render";
import { foreignParts } from "./testSupport";

let mounted: Mounted | null = null;

afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const corpus = [...INJECTIONS, ...stressInputs()];

describe("hostile input", () => {
  it.each(corpus)(
    // How fast (linear growth) is what web/bench/markdown.bench.mjs measures and prints.
    "renders %s with nothing but the renderer's own elements and attributes",
    (_name, text) => {
      mounted = mount(<MarkdownView text={text} />);

      const root = mounted.container.firstElementChild;
      expect(root?.className).toBe("md-root");
      expect(mounted.container.childElementCount).toBe(1);
      expect(foreignParts(root as Element)).toEqual([]);
      expect(root?.querySelector(".md-plain")).toBeNull();
      expect(document.querySelectorAll("body script, body iframe, body object, body embed, body img")).toHaveLength(0);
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

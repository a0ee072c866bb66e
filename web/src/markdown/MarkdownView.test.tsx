import { afterEach, describe, expect, it, vi } from "vitest";
import { MarkdownView } from "./MarkdownView";
import { INJECTIONS } from "./corpus";
import { mount, type Mounted } from "../test/render";
import { foreignParts } from "./testSupport";

let mounted: Mounted[] = [];

function view(text: string): HTMLElement {
  const one = mount(<MarkdownView text={text} />);
  mounted.push(one);
  return one.container;
}

afterEach(() => {
  for (const one of mounted) one.unmount();
  mounted = [];
});

const texts = (elements: Iterable<Element>) => [...elements].map((element) => element.textContent);

describe("MarkdownView", () => {
  it.each([
    ["a heading", "## Title", "h2.md-h", "Title"],
    ["a paragraph", "text", "p.md-p", "text"],
    ["a code block", "```js\nlet a;\n```", ".md-prewrap .md-pre code.md-precode", "let a;"],
    ["a code block's language", "```js\nlet a;\n```", ".md-prebar span.md-lang", "js"],
    ["a formula block", "$$\\alpha^{2}$$", "div.md-math", "α²"],
    ["a rule", "---", "hr.md-hr", ""],
    ["a quote", "> quoted", "blockquote.md-quote p.md-p", "quoted"],
    ["an unordered list", "- x", "ul.md-ul li.md-li", "x"],
    ["inline code", "a `b`", "code.md-code", "b"],
    ["an inline formula", "\\(\\frac{a+b}{2}\\)", "code.md-tex", "(a+b)/2"],
    ["a formula inside a line", "so \\[x^{2}\\] ok", "p.md-p span.md-math", "x²"],
    ["bold", "**b**", "strong.md-b", "b"],
    ["italic", "a *b* c", "em.md-i", "b"],
    ["a link", "[t](https://a.example)", "a.md-a", "t"],
  ])("renders %s", (_name, text, selector, shown) => {
    const root = view(text).querySelector(".md-root");
    expect(texts(root?.querySelectorAll(selector) ?? [])).toEqual([shown]);
  });

  it("renders a heading's level, clamped to one to six", () => {
    const container = view("# a\n###### f");
    expect(texts(container.querySelectorAll(".md-h"))).toEqual(["a", "f"]);
    expect([...container.querySelectorAll(".md-h")].map((h) => h.tagName)).toEqual(["H1", "H6"]);
  });

  it("turns line feeds inside a paragraph into line breaks", () => {
    const paragraph = view("one\ntwo").querySelector("p.md-p");
    expect(paragraph?.childNodes).toHaveLength(3);
    expect(paragraph?.querySelector("br")).not.toBeNull();
  });

  it.each(INJECTIONS)("shows %s as text, with nothing but its own elements", (_name, text) => {
    const container = view(text);
    expect(foreignParts(container.firstElementChild as Element)).toEqual([]);
    expect(container.childElementCount).toBe(1);
    expect(document.querySelectorAll("script, iframe, object, embed, img, svg, link")).toHaveLength(0);
  });

  it.each([
    ["a script tag", "<script>alert(1)</script>"],
    ["an image tag", '<img src="x" onerror="alert(1)">'],
    ["a tag inside bold", "**<b>bold?</b>**"],
  ])("keeps the characters of %s as they were written", (_name, text) => {
    expect(view(text).textContent).toBe(text.replace(/\*\*/g, ""));
  });

  it.each([
    ["javascript:", "[x](javascript:void)", "x"],
    ["data:", "[x](data:text/html;base64,AAAA)", "x"],
    ["a relative path", "[x](/local/a)", "x"],
    ["a protocol-relative address", "[x](//evil.example/a)", "x"],
    ["a mail address", "[x](mailto:a@b.example)", "x"],
  ])("links nothing for an address with %s and shows the link text", (_name, text, shown) => {
    const container = view(text);
    expect(container.querySelector("a")).toBeNull();
    expect(container.textContent).toBe(shown);
  });

  it.each([
    ["http", "[t](http://a.example/x)", "http://a.example/x", "t"],
    ["https with a title", '[t](https://a.example "T")', "https://a.example", "t"],
    ["empty link text", "[](https://a.example)", "https://a.example", "https://a.example"],
    ["a bare address", "见 https://a.example/p?q=1。", "https://a.example/p?q=1", "https://a.example/p?q=1"],
  ])("links an %s address in a new browsing context", (_name, text, href, shown) => {
    const link = view(text).querySelector("a");
    expect(link?.getAttribute("href")).toBe(href);
    expect(link?.textContent).toBe(shown);
    expect(link?.getAttribute("target")).toBe("_blank");
    expect(link?.getAttribute("rel")).toBe("noreferrer noopener");
  });

  it("ends a bare address before the full-width full stop", () => {
    const container = view("地址是 https://a.example/x。然后");
    expect(container.querySelector("a")?.textContent).toBe("https://a.example/x");
    expect(container.textContent).toBe("地址是 https://a.example/x。然后");
  });

  it.each([
    ["snake_case", "use snake_case_name here"],
    ["CJK words", "一_二_三"],
  ])("does not make %s italic", (_name, text) => {
    const container = view(text);
    expect(container.querySelector("em")).toBeNull();
    expect(container.textContent).toBe(text);
  });

  it.each([
    ["short rows padded", "|a|b|c|\n|--|--|--|\n|1|", [["1", "", ""]]],
    ["long rows cut", "|a|b|\n|--|--|\n|1|2|3|4|", [["1", "2"]]],
    ["exact rows kept", "|a|b|\n|--|--|\n|1|2|\n|3|4|", [["1", "2"], ["3", "4"]]],
  ])("renders tables with the head's number of cells: %s", (_name, text, rows) => {
    const container = view(text);
    const body = [...container.querySelectorAll("tbody tr.md-tr")].map((row) => texts(row.querySelectorAll("td.md-td")));
    expect(body).toEqual(rows);
    expect(container.querySelectorAll("thead th.md-th")).toHaveLength(rows[0]?.length ?? 0);
    expect(container.querySelector(".md-tablewrap > table.md-table")).not.toBeNull();
  });

  it("aligns each column as its delimiter says", () => {
    const container = view("|a|b|c|\n|:--|:-:|--:|\n|1|2|3|");
    const align = (selector: string) =>
      [...container.querySelectorAll<HTMLElement>(selector)].map((cell) => cell.style.textAlign);
    expect(align("th")).toEqual(["left", "center", "right"]);
    expect(align("td")).toEqual(["left", "center", "right"]);
  });

  it.each([
    ["from one", "1. a\n2. b", "1", ["a", "b"]],
    ["from a later number", "3. c\n4. d", "3", ["c", "d"]],
    ["from zero", "0) z", "0", ["z"]],
    ["as written, whatever the next numbers", "5. e\n1. f\n9. g", "5", ["e", "f", "g"]],
  ])("starts an ordered list %s", (_name, text, start, items) => {
    const list = view(text).querySelector("ol.md-ol");
    expect(list?.getAttribute("start")).toBe(start);
    expect(texts(list?.querySelectorAll(":scope > li.md-li") ?? [])).toEqual(items);
  });

  it("nests lists inside the items they follow", () => {
    const container = view("- a\n  1. b\n  2. c\n     - d\n- e");
    const outer = container.querySelector(".md-root > ul.md-ul");
    const items = outer?.querySelectorAll(":scope > li.md-li") ?? [];
    expect(items).toHaveLength(2);
    const inner = items[0]?.querySelector(":scope > ol.md-ol");
    expect(texts(inner?.querySelectorAll(":scope > li.md-li") ?? [])).toEqual(["b", "cd"]);
    expect(inner?.querySelector(":scope > li.md-li > ul.md-ul > li.md-li")?.textContent).toBe("d");
    expect(items[1]?.textContent).toBe("e");
  });

  it("adds one stylesheet for many views", () => {
    for (let k = 0; k < 5; k++) view(`view ${k}`);
    const sheets = document.querySelectorAll("style[data-md]");
    expect(sheets).toHaveLength(1);
    expect(sheets[0]?.parentElement).toBe(document.head);
    expect(sheets[0]?.textContent).toContain(".md-root");
  });

  it("renders text that is not a string as nothing", () => {
    const container = view(undefined as unknown as string);
    expect(container.querySelector(".md-root")?.childElementCount).toBe(0);
  });
});

describe("the stylesheet", () => {
  afterEach(() => {
    document.querySelectorAll("style[data-md]").forEach((element) => element.remove());
    vi.resetModules();
  });

  async function freshStylesheet() {
    vi.resetModules();
    return import("./style");
  }

  it("reuses a style element already in the page and replaces its stale text", async () => {
    document.querySelectorAll("style[data-md]").forEach((element) => element.remove());
    const stale = document.createElement("style");
    stale.setAttribute("data-md", "");
    stale.textContent = ".old {}";
    document.head.appendChild(stale);
    const { installMarkdownStylesheet, MARKDOWN_CSS } = await freshStylesheet();
    installMarkdownStylesheet();
    expect(document.querySelectorAll("style[data-md]")).toHaveLength(1);
    expect(document.querySelector("style[data-md]")).toBe(stale);
    expect(stale.textContent).toBe(MARKDOWN_CSS);
  });

  it("is put in place at most once per page load", async () => {
    document.querySelectorAll("style[data-md]").forEach((element) => element.remove());
    const { installMarkdownStylesheet } = await freshStylesheet();
    installMarkdownStylesheet();
    document.querySelector("style[data-md]")?.remove();
    installMarkdownStylesheet();
    expect(document.querySelectorAll("style[data-md]")).toHaveLength(0);
  });

  it.each([
    ["light and dark values", /prefers-color-scheme: dark/],
    ["the page's pinned themes", /:root\[data-theme="dark"\] \.md-root/],
    ["the page's separator and accent tokens", /var\(--sep,.*var\(--accent-ink, var\(--acc-ink, var\(--accent, var\(--acc,/s],
    ["reduced motion", /prefers-reduced-motion: reduce\) \{\s*\.md-root \.md-copy \{ transition: none; \}/],
  ])("covers %s", async (_name, pattern) => {
    const { MARKDOWN_CSS } = await freshStylesheet();
    expect(MARKDOWN_CSS).toMatch(pattern);
  });

  it("scopes every rule under the root", async () => {
    const { MARKDOWN_CSS } = await freshStylesheet();
    // Each rule is a selector list followed by a block of declarations.
    const selectors = [...MARKDOWN_CSS.matchAll(/([^{}]+)\{[^{}]*\}/g)]
      .flatMap((rule) => (rule[1] ?? "").split(","))
      .map((selector) => selector.trim());
    expect(selectors.length).toBeGreaterThan(30);
    expect(selectors.filter((selector) => !selector.includes(".md-root"))).toEqual([]);
  });
});

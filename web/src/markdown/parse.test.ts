import { describe, expect, it } from "vitest";
import { MAX_NESTING, parseMarkdown, splitCells, type Block, type ListItem } from "./parse";

const p = (text: string): Block => ({ kind: "paragraph", text });
const h = (level: number, text: string): Block => ({ kind: "heading", level, text });
const code = (language: string, source: string): Block => ({ kind: "code", language, code: source });
const math = (source: string): Block => ({ kind: "math", source });
const rule: Block = { kind: "rule" };
const quote = (...blocks: Block[]): Block => ({ kind: "quote", blocks });
const item = (text: string, ...children: Block[]): ListItem => ({ text, children });
const ul = (...items: ListItem[]): Block => ({ kind: "list", ordered: false, start: 1, items });
const ol = (start: number, ...items: ListItem[]): Block => ({ kind: "list", ordered: true, start, items });

describe("parseMarkdown", () => {
  it.each<[string, string, Block[]]>([
    ["nothing", "", []],
    ["blank lines only", "  \n\t\n", []],
    ["a paragraph of joined lines", "one\n  two  \n\nthree", [p("one\ntwo"), p("three")]],
    ["carriage returns", "a\r\nb\rc", [p("a\nb\nc")]],
    ["headings of each level", "# a\n###### f", [h(1, "a"), h(6, "f")]],
    ["a closing run of #", "## Title ##", [h(2, "Title")]],
    ["a # that belongs to the text", "# Learn C#", [h(1, "Learn C#")]],
    ["seven # is no heading", "####### x", [p("####### x")]],
    ["# without a blank is no heading", "#tag", [p("#tag")]],
    ["a heading ends a paragraph", "text\n# H", [p("text"), h(1, "H")]],
    ["a fence with its language", "```ts\nconst a = 1;\n```", [code("ts", "const a = 1;")]],
    ["a fence's indentation removed", "  ```\n    x\n  y\n z\n  ```", [code("", "  x\ny\nz")]],
    ["a ~~~ fence closed by ```", "~~~py\nprint(1)\n```\nafter", [code("py", "print(1)"), p("after")]],
    ["an unclosed fence", "```\nline\n\n# not a heading", [code("", "line\n\n# not a heading")]],
    ["a fence line with more words", "```js title\nx", [p("```js title\nx")]],
    ["a formula on one line", "$$ E = mc^2 $$", [math(" E = mc^2 ")]],
    ["a formula over lines", "\\[\na\nb \\]", [math("\na\nb ")]],
    ["text after a formula", "$$x$$ where x > 0", [math("x"), p("where x > 0")]],
    ["two formulas on one line", "$$a$$ $$b$$", [math("a"), math("b")]],
    ["an unclosed formula", "$$\nx\ny", [math("\nx\ny")]],
    ["three formulas and text on one line", "\\[a\\] $$b$$ \\[c\\] end", [math("a"), math("b"), math("c"), p("end")]],
    ["an empty formula is text", "$$ $$", [p("$$ $$")]],
    ["a run of dollars is text", "$".repeat(9), [p("$".repeat(9))]],
    ["rules", "---\n* * *\n___\n  -\t-  -", [rule, rule, rule, rule]],
    ["a rule with other text", "--- x", [p("--- x")]],
    ["a quote parsed again", "> # T\n> text\n>more", [quote(h(1, "T"), p("text\nmore"))]],
    ["a line without > ends a quote", "> a\nb", [quote(p("a")), p("b")]],
    ["nested quotes", "> > deep", [quote(quote(p("deep")))]],
    ["a list", "- a\n- b", [ul(item("a"), item("b"))]],
    ["list markers * and +", "* a\n+ b", [ul(item("a"), item("b"))]],
    ["an ordered list's start", "3. c\n4. d", [ol(3, item("c"), item("d"))]],
    ["an ordered list with )", "07) x", [ol(7, item("x"))]],
    ["ten digits are no list item", "1234567890. x", [p("1234567890. x")]],
    ["a nested list", "- a\n  - b\n  - c\n- d", [ul(item("a", ul(item("b"), item("c"))), item("d"))]],
    ["a nested ordered list", "1. a\n   - b\n2. c", [ol(1, item("a", ul(item("b"))), item("c"))]],
    ["a tab-indented nested list", "- a\n\t- b", [ul(item("a", ul(item("b"))))]],
    ["a continuation line", "- a\n  more", [ul(item("a\nmore"))]],
    ["a fence inside an item", "- a\n  ```\n  x\n  ```\n  after", [ul(item("a", code("", "x"), p("after")))]],
    ["a fence not indented ends the list", "- a\n```\nx\n```", [ul(item("a")), code("", "x")]],
    ["a blank line between items", "- a\n\n- b", [ul(item("a"), item("b"))]],
    ["a blank line then text ends the list", "- a\n\ntext", [ul(item("a")), p("text")]],
    ["the other kind ends the list", "- a\n1. b", [ul(item("a")), ol(1, item("b"))]],
    ["a heading ends the list", "- a\n# h", [ul(item("a")), h(1, "h")]],
    ["a list item ends a paragraph", "text\n- a", [p("text"), ul(item("a"))]],
  ])("%s", (_name, input, expected) => {
    expect(parseMarkdown(input)).toEqual(expected);
  });

  it.each<[string, string, Block]>([
    [
      "alignments",
      "| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |",
      {
        kind: "table",
        head: ["a", "b", "c", "d"],
        alignments: ["left", "center", "right", "left"],
        rows: [["1", "2", "3", "4"]],
      },
    ],
    [
      "no outer pipes and escaped ones",
      "a | b\n--|-\nx \\| y | z",
      { kind: "table", head: ["a", "b"], alignments: ["left", "left"], rows: [["x | y", "z"]] },
    ],
    [
      "rows as written",
      "|a|b|\n|--|--|\n|1|\n|1|2|3|",
      { kind: "table", head: ["a", "b"], alignments: ["left", "left"], rows: [["1"], ["1", "2", "3"]] },
    ],
  ])("a table: %s", (_name, input, expected) => {
    expect(parseMarkdown(input)).toEqual([expected]);
  });

  it.each([
    ["a blank line", "|a|\n|--|\n|1|\n\n|2|", 2],
    ["a line without |", "|a|\n|--|\n|1|\ntext", 2],
  ])("a table ends at %s", (_name, input, blocks) => {
    const parsed = parseMarkdown(input);
    expect(parsed).toHaveLength(blocks);
    expect(parsed[0]).toMatchObject({ kind: "table", rows: [["1"]] });
  });

  it.each([
    ["a first delimiter cell of one dash", "a | b\n-|--"],
    ["a delimiter row without |", "a | b\n---"],
    ["a delimiter cell with other text", "a | b\n--|x-"],
  ])("no table with %s", (_name, input) => {
    expect(parseMarkdown(input).some((block) => block.kind === "table")).toBe(false);
  });

  it("splits cells at unescaped pipes only", () => {
    expect(splitCells(" | a \\| b |  c | ")).toEqual(["a | b", "c"]);
  });

  it("shows quotes deeper than the nesting limit as text", () => {
    const blocks = parseMarkdown(`${">".repeat(5000)} deep`);
    let depth = 0;
    let block = blocks[0];
    while (block?.kind === "quote") {
      depth++;
      block = block.blocks[0];
    }
    expect(depth).toBe(MAX_NESTING + 1);
    expect(block).toEqual(p(`${">".repeat(5000 - depth)} deep`));
  });

  it("puts list items deeper than the nesting limit into the deepest list", () => {
    const levels = 3000;
    const text = Array.from({ length: levels }, (_, k) => `${"  ".repeat(k)}- ${k}`).join("\n");
    let list = parseMarkdown(text)[0];
    let depth = 0;
    let seen = 0;
    while (list?.kind === "list") {
      depth++;
      seen += list.items.length;
      const last = list.items[list.items.length - 1];
      list = last?.children[0];
    }
    expect(depth).toBe(MAX_NESTING);
    expect(seen).toBe(levels);
  });
});

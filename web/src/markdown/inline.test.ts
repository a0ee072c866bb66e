import { describe, expect, it } from "vitest";
import { parseInline, type Inline } from "./inline";

const text = (value: string): Inline => ({ kind: "text", text: value });
const br: Inline = { kind: "break" };
const code = (value: string): Inline => ({ kind: "code", text: value });
const tex = (source: string): Inline => ({ kind: "tex", source });
const math = (source: string): Inline => ({ kind: "math", source });
const bold = (...children: Inline[]): Inline => ({ kind: "bold", children });
const italic = (...children: Inline[]): Inline => ({ kind: "italic", children });
const link = (href: string, ...children: Inline[]): Inline => ({ kind: "link", href, children });

describe("parseInline", () => {
  it.each<[string, string, Inline[]]>([
    ["plain text", "hello", [text("hello")]],
    ["line feeds as breaks", "a\nb", [text("a"), br, text("b")]],
    ["inline code", "run `npm test` now", [text("run "), code("npm test"), text(" now")]],
    ["code does not cross lines", "`a\nb`", [text("`a"), br, text("b`")]],
    ["empty code stays text", "``", [text("``")]],
    ["inline formula", "area \\(\\pi r^2\\)", [text("area "), tex("\\pi r^2")]],
    ["display formula in a line", "so \\[x\\] and $$y$$", [text("so "), math("x"), text(" and "), math("y")]],
    ["escapes", "\\*not\\* \\_x\\_ \\\\ \\q", [text("*not* _x_ \\ \\q")]],
    ["bold", "a **b** c", [text("a "), bold(text("b")), text(" c")]],
    ["bold with underscores", "__b__", [bold(text("b"))]],
    ["italic", "a *b* c", [text("a "), italic(text("b")), text(" c")]],
    ["italic with underscores", "a _b_ c", [text("a "), italic(text("b")), text(" c")]],
    ["bold italic", "***x***", [bold(italic(text("x")))]],
    ["italic inside bold", "**a *b* c**", [bold(text("a "), italic(text("b")), text(" c"))]],
    ["bold closing on a run of three", "**bold *it***", [bold(text("bold "), italic(text("it")))]],
    ["blank after the mark is not emphasis", "2 * 3 * 4", [text("2 * 3 * 4")]],
    ["snake_case stays plain", "snake_case_name", [text("snake_case_name")]],
    ["CJK underscores stay plain", "一_二_三", [text("一_二_三")]],
    ["a word-inner __ stays plain", "foo__bar__baz", [text("foo__bar__baz")]],
    ["stars inside a word still emphasise", "2*3*4", [text("2"), italic(text("3")), text("4")]],
    ["link", "[site](https://a.example/x)", [link("https://a.example/x", text("site"))]],
    ["link with title", '[t](http://a.example "T")', [link("http://a.example", text("t"))]],
    ["link scheme in capitals", "[t](HTTPS://A.EXAMPLE)", [link("HTTPS://A.EXAMPLE", text("t"))]],
    ["link with empty text", "[ ](https://a.example)", [link("https://a.example", text("https://a.example"))]],
    ["emphasis in link text", "[**b**](https://a.example)", [link("https://a.example", bold(text("b")))]],
    ["relative link shows its text", "[a](/local/a)", [text("a")]],
    ["javascript link shows its text", "[x](javascript:alert(1))", [text("[x](javascript:alert(1))")]],
    ["javascript link without parentheses", "[x](javascript:void)", [text("x")]],
    ["data link shows its text", "[x](data:text/html;base64,AAAA)", [text("x")]],
    ["address with parentheses is not a link", "[w](https://a.example/a_(b))", [text("[w](https://a.example/a_(b))")]],
    ["bare address", "see https://a.example/p?q=1 now", [text("see "), link("https://a.example/p?q=1", text("https://a.example/p?q=1")), text(" now")]],
    ["bare address before 。", "见https://a.example/x。下一句", [text("见"), link("https://a.example/x", text("https://a.example/x")), text("。下一句")]],
    ["bare address before ，", "https://a.example，", [link("https://a.example", text("https://a.example")), text("，")]],
    ["bare address without its full stop", "at http://a.example.", [text("at "), link("http://a.example", text("http://a.example")), text(".")]],
    ["bare address stops at <", "http://a.example<b>", [link("http://a.example", text("http://a.example")), text("<b>")]],
    ["a scheme alone is no address", "http:// x", [text("http:// x")]],
    ["no link inside link text", "[see https://b.example](https://a.example)", [link("https://a.example", text("see https://b.example"))]],
  ])("%s", (_name, input, expected) => {
    expect(parseInline(input)).toEqual(expected);
  });

  it.each([
    ["asterisks", "*".repeat(100_000), "*".repeat(100_000)],
    ["underscores", "_".repeat(100_000), "_".repeat(100_000)],
    ["backticks", "`".repeat(100_000), "`".repeat(100_000)],
    ["dollars", "$".repeat(100_000), "$".repeat(100_000)],
    ["unclosed links", "[a](".repeat(50_000), "[a](".repeat(50_000)],
    ["unclosed formulas", "\\(".repeat(50_000), "(".repeat(50_000)],
    ["a bold opener without its closer", `**${"a".repeat(100_000)}`, `**${"a".repeat(100_000)}`],
  ])("keeps a run of %s as text", (_name, input, shown) => {
    const nodes = parseInline(input);
    expect(nodes).toHaveLength(1);
    expect(nodes[0]).toEqual(text(shown));
  });
});

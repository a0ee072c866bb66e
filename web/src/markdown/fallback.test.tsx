import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MarkdownView } from "./MarkdownView";
import { parseMarkdown } from "./parse";
import { mount, type Mounted } from "../test/render";

// Stand-ins that fail on marked texts, to show how one failing reply is contained.
vi.mock("./parse", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./parse")>();
  return {
    ...actual,
    parseMarkdown: vi.fn((text: string) => {
      if (text.includes("PARSE-FAILS")) throw new Error("parse failed");
      return actual.parseMarkdown(text);
    }),
  };
});

vi.mock("./CodeBlock", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./CodeBlock")>();
  return {
    ...actual,
    CodeBlock: (props: { lang: string; code: string }) => {
      if (props.code.includes("RENDER-FAILS")) throw new Error("render failed");
      return actual.CodeBlock(props);
    },
  };
});

let page: Mounted | null = null;

beforeEach(() => {
  vi.mocked(parseMarkdown).mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  page?.unmount();
  page = null;
  vi.restoreAllMocks();
});

function replies(...texts: string[]) {
  return (
    <>
      {texts.map((text, k) => (
        <MarkdownView key={k} text={text} />
      ))}
    </>
  );
}

const roots = () => [...(page?.container.querySelectorAll(":scope > .md-root") ?? [])];

describe("a reply that cannot be rendered", () => {
  it.each([
    ["its parsing fails", "**a** PARSE-FAILS <b>"],
    ["its rendering fails", "**a**\n```\nRENDER-FAILS <b>\n```"],
  ])("shows as plain text when %s, and the other replies render", (_name, failing) => {
    page = mount(replies("**before**", failing, "*after*"));
    const [before, broken, after] = roots();
    expect(before?.querySelector("strong.md-b")?.textContent).toBe("before");
    expect(after?.querySelector("em.md-i")?.textContent).toBe("after");
    expect(broken?.querySelector("p.md-p.md-plain")?.textContent).toBe(failing);
    expect(broken?.childElementCount).toBe(1);
  });

  it("renders formatted again once its text changes to one that renders", () => {
    page = mount(<MarkdownView text={"```\nRENDER-FAILS\n```"} />);
    expect(page.container.querySelector(".md-plain")).not.toBeNull();
    page.rerender(<MarkdownView text="**fine**" />);
    expect(page.container.querySelector(".md-plain")).toBeNull();
    expect(page.container.querySelector("strong.md-b")?.textContent).toBe("fine");
  });
});

describe("parsing", () => {
  it("is repeated only when the text changes", () => {
    page = mount(<MarkdownView text="one" />);
    page.rerender(<MarkdownView text="one" />);
    page.rerender(<MarkdownView text="one" />);
    expect(parseMarkdown).toHaveBeenCalledTimes(1);
    page.rerender(<MarkdownView text="two" />);
    expect(parseMarkdown).toHaveBeenCalledTimes(2);
    expect(page.container.textContent).toBe("two");
  });
});

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CodeBlock, COPY_FEEDBACK_MS } from "./CodeBlock";
import { mount, type Mounted } from "../test/render";

type Clipboard = "works" | "refuses" | "missing";
type Command = "works" | "refuses" | "throws" | "missing";

let block: Mounted | null = null;
let written: string[] = [];
let commanded: string[] = [];

function setClipboard(kind: Clipboard, secure = true): void {
  const writeText = async (text: string) => {
    if (kind === "refuses") throw new DOMException("denied", "NotAllowedError");
    written.push(text);
  };
  Object.defineProperty(window, "isSecureContext", { configurable: true, value: secure });
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: kind === "missing" ? undefined : { writeText },
  });
}

function setCommand(kind: Command): void {
  const execCommand = (name: string) => {
    if (kind === "throws") throw new Error("no copy command");
    const area = document.querySelector("textarea");
    if (name === "copy" && area !== null && kind === "works") {
      commanded.push(area.value.slice(area.selectionStart, area.selectionEnd));
    }
    return kind === "works";
  };
  Object.defineProperty(document, "execCommand", {
    configurable: true,
    value: kind === "missing" ? undefined : execCommand,
  });
}

function button(): HTMLButtonElement {
  const found = block?.container.querySelector<HTMLButtonElement>("button.md-copy");
  if (found == null) throw new Error("no copy button");
  return found;
}

async function click(): Promise<void> {
  await act(async () => {
    button().click();
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  written = [];
  commanded = [];
});

afterEach(() => {
  block?.unmount();
  block = null;
  vi.useRealTimers();
  Reflect.deleteProperty(window, "isSecureContext");
  Reflect.deleteProperty(navigator, "clipboard");
  Reflect.deleteProperty(document, "execCommand");
});

describe("CodeBlock", () => {
  it("shows the language, the copy button and the code", () => {
    block = mount(<CodeBlock lang="python" code={"print(1)\n  x"} />);
    const { container } = block;
    expect(container.querySelector(".md-prewrap > .md-prebar > .md-lang")?.textContent).toBe("python");
    expect(button().textContent).toBe("复制");
    expect(button().type).toBe("button");
    expect(container.querySelector(".md-prewrap > pre.md-pre > code.md-precode")?.textContent).toBe("print(1)\n  x");
  });

  it("shows no language when there is none", () => {
    block = mount(<CodeBlock lang="" code="x" />);
    expect(block.container.querySelector(".md-lang")).toBeNull();
  });

  it.each<[string, Clipboard, boolean, Command, string, string[], string[]]>([
    ["the clipboard interface", "works", true, "missing", "已复制", ["a\nb"], []],
    ["the copy command when the clipboard refuses", "refuses", true, "works", "已复制", [], ["a\nb"]],
    ["the copy command without a clipboard", "missing", true, "works", "已复制", [], ["a\nb"]],
    ["the copy command outside a secure context", "works", false, "works", "已复制", [], ["a\nb"]],
    ["nothing when both refuse", "refuses", true, "refuses", "复制失败", [], []],
    ["nothing when the command throws", "missing", true, "throws", "复制失败", [], []],
    ["nothing when neither exists", "missing", false, "missing", "复制失败", [], []],
  ])("copies through %s", async (_name, clipboard, secure, command, label, viaClipboard, viaCommand) => {
    setClipboard(clipboard, secure);
    setCommand(command);
    block = mount(<CodeBlock lang="" code={"a\nb"} />);
    await click();
    expect(button().textContent).toBe(label);
    expect(button().classList.contains("on")).toBe(true);
    expect(written).toEqual(viaClipboard);
    expect(commanded).toEqual(viaCommand);
    expect(document.querySelector("textarea")).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(COPY_FEEDBACK_MS - 1);
    });
    expect(button().textContent).toBe(label);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(button().textContent).toBe("复制");
    expect(button().classList.contains("on")).toBe(false);
  });

  it("keeps the outcome for 1.6 s after the last of several attempts", async () => {
    setClipboard("works");
    block = mount(<CodeBlock lang="" code="x" />);
    await click();
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    await click();
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(button().textContent).toBe("已复制");
    await act(async () => {
      vi.advanceTimersByTime(600);
    });
    expect(button().textContent).toBe("复制");
  });

  it("fills a hidden, read-only text area for the copy command and removes it", async () => {
    setClipboard("missing", false);
    let seen: { readOnly: boolean; style: Record<string, string> } | null = null;
    Object.defineProperty(document, "execCommand", {
      configurable: true,
      value: () => {
        const area = document.querySelector("textarea");
        if (area === null) return false;
        const { position, top, left, opacity, pointerEvents } = area.style;
        seen = { readOnly: area.readOnly, style: { position, top, left, opacity, pointerEvents } };
        return true;
      },
    });
    block = mount(<CodeBlock lang="" code="x" />);
    await click();
    expect(seen).toMatchObject({
      readOnly: true,
      style: { position: "fixed", top: "0px", left: "0px", opacity: "0", pointerEvents: "none" },
    });
    expect(document.querySelector("textarea")).toBeNull();
  });
});

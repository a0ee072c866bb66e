import { afterEach, describe, expect, it } from "vitest";
import { isCut, showCutTextsWhole, titleCutTexts } from "./cutText";

// jsdom lays nothing out: each element gets the sizes the browser would give it.
function sized(element: HTMLElement, sizes: { scrollWidth?: number; clientWidth?: number; scrollHeight?: number; clientHeight?: number }) {
  for (const [key, value] of Object.entries(sizes)) Object.defineProperty(element, key, { configurable: true, value });
  return element;
}

const style = (textOverflow: string, clamp = "none") => ({ textOverflow, getPropertyValue: () => clamp }) as unknown as CSSStyleDeclaration;

describe("isCut", () => {
  it.each([
    ["an ellipsis over a wider text", style("ellipsis"), { scrollWidth: 900, clientWidth: 120 }, true],
    ["an ellipsis over a text that fits", style("ellipsis"), { scrollWidth: 120, clientWidth: 120 }, false],
    ["a box that scrolls its wider text, without an ellipsis", style("clip"), { scrollWidth: 900, clientWidth: 120 }, false],
    ["three clamped lines of a taller text", style("clip", "3"), { scrollHeight: 400, clientHeight: 63 }, true],
    ["three clamped lines of a text that fits", style("clip", "3"), { scrollHeight: 63, clientHeight: 63 }, false],
    ["no clamp, a taller text", style("clip"), { scrollHeight: 400, clientHeight: 63 }, false],
  ])("%s: %s", (_, computed, sizes, cut) => {
    expect(isCut(sized(document.createElement("span"), sizes), computed)).toBe(cut);
  });
});

describe("the tooltip of a cut text", () => {
  afterEach(() => document.body.replaceChildren());

  function chip(text: string) {
    const element = document.createElement("span");
    element.style.textOverflow = "ellipsis";
    element.textContent = text;
    document.body.append(element);
    return element;
  }

  it("is the whole text of the cut element the pointer reaches, or of a cut box around it", () => {
    const outer = sized(chip(""), { scrollWidth: 900, clientWidth: 120 });
    const inner = document.createElement("b");
    inner.textContent = "  nhanes_2017_2020_a_very_long_name  ";
    outer.append(inner);
    titleCutTexts(inner);
    expect(outer.title).toBe("nhanes_2017_2020_a_very_long_name");
    expect(inner.hasAttribute("title")).toBe(false);
  });

  it("reaches a cut box above an element that has a tooltip of its own, and leaves that one alone", () => {
    const outer = sized(chip(""), { scrollWidth: 900, clientWidth: 120 });
    const inner = document.createElement("abbr");
    inner.title = "National Health and Nutrition Examination Survey";
    inner.textContent = "NHANES 2017–2020 pre-pandemic examination and laboratory files";
    outer.append(inner);
    titleCutTexts(inner);
    expect(inner.title).toBe("National Health and Nutrition Examination Survey");
    expect(outer.title).toBe("NHANES 2017–2020 pre-pandemic examination and laboratory files");
  });

  it("follows the text, goes once the text fits, and leaves a tooltip the page set itself alone", () => {
    const element = sized(chip("a long plan name"), { scrollWidth: 900, clientWidth: 120 });
    titleCutTexts(element);
    element.textContent = "another long plan name";
    titleCutTexts(element);
    expect(element.title).toBe("another long plan name");
    sized(element, { scrollWidth: 120 });
    titleCutTexts(element);
    expect(element.hasAttribute("title")).toBe(false);

    const own = sized(chip("a cut text"), { scrollWidth: 900, clientWidth: 120 });
    own.title = "说明";
    titleCutTexts(own);
    expect(own.title).toBe("说明");
  });

  it("comes with the pointer and with the focus once shown, and no more once stopped", () => {
    const stop = showCutTextsWhole(document);
    const hovered = sized(chip("hovered"), { scrollWidth: 900, clientWidth: 120 });
    hovered.dispatchEvent(new Event("pointerover", { bubbles: true }));
    const focused = sized(chip("focused"), { scrollWidth: 900, clientWidth: 120 });
    focused.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    stop();
    const later = sized(chip("later"), { scrollWidth: 900, clientWidth: 120 });
    later.dispatchEvent(new Event("pointerover", { bubbles: true }));
    expect([hovered.title, focused.title, later.title]).toEqual(["hovered", "focused", ""]);
  });
});

// Names, file names, column names and plans from outside may be far longer
// than their box: the stylesheet ends such a text in an ellipsis (on one
// line, or after a few clamped lines). The whole text then shows as the
// element's tooltip when the pointer or the focus comes to it, for every such
// element of the page at once rather than field by field.

/** Marks a tooltip set here, holding its text: one the page set itself is left alone. */
const OWN = "data-cut-title";

/** Whether the element shows less than its text: cut off at its end by an ellipsis, or after its last clamped line. */
export function isCut(element: HTMLElement, style: CSSStyleDeclaration = getComputedStyle(element)): boolean {
  if (style.textOverflow === "ellipsis" && element.scrollWidth > element.clientWidth + 1) return true;
  const clamp = style.getPropertyValue("-webkit-line-clamp");
  return clamp !== "" && clamp !== "none" && element.scrollHeight > element.clientHeight + 1;
}

/** Gives each cut text from `target` up its whole text as its tooltip, and takes it away again from one no longer cut. */
export function titleCutTexts(target: EventTarget | null): void {
  for (let node = target instanceof HTMLElement ? target : null; node !== null; node = node.parentElement) {
    const ours = node.getAttribute(OWN);
    const title = node.getAttribute("title");
    if (title !== null && title !== ours) continue;
    if (isCut(node)) {
      const text = (node.textContent ?? "").trim();
      node.setAttribute("title", text);
      node.setAttribute(OWN, text);
    } else if (ours !== null) {
      node.removeAttribute("title");
      node.removeAttribute(OWN);
    }
  }
}

/** Shows cut texts whole in their tooltip from now on; returns the way to stop. */
export function showCutTextsWhole(root: Document = document): () => void {
  const listener = (event: Event) => titleCutTexts(event.target);
  root.addEventListener("pointerover", listener);
  root.addEventListener("focusin", listener);
  return () => {
    root.removeEventListener("pointerover", listener);
    root.removeEventListener("focusin", listener);
  };
}

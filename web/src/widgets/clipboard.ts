/**
 * Copies through a hidden, read-only text area and the document's copy
 * command: the fallback when the clipboard interface is missing or refuses.
 * The area is styled here, not by a stylesheet, because it must stay
 * invisible even where none applies, and it exists only for the copy.
 */
export function copyWithCommand(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.setAttribute("aria-hidden", "true");
  area.style.position = "fixed";
  area.style.top = "0";
  area.style.left = "0";
  area.style.opacity = "0";
  area.style.pointerEvents = "none";
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand("copy") === true;
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

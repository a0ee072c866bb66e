/** What can take the focus inside a dialog, in document order. */
const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "summary",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

const FIELD = "input:not([disabled]):not([type='hidden']), select:not([disabled]), textarea:not([disabled])";

/** The elements of `root` that Tab moves between. */
export function focusables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !element.closest("[hidden], [inert]"));
}

/**
 * Where a dialog puts the focus when it opens: its first field, else itself,
 * so that Enter cannot set off a button the user has not reached yet.
 */
export function initialFocus(dialog: HTMLElement): HTMLElement {
  return dialog.querySelector<HTMLElement>(FIELD) ?? dialog;
}

/**
 * Where Tab (or Shift+Tab when `backwards`) must send the focus so that it
 * stays inside the dialog: the index of the control to focus, or null when
 * the browser's own move stays inside. `current` is the index of the focused
 * control, -1 when the focus is on the dialog itself or elsewhere.
 */
export function wrappedFocus(count: number, current: number, backwards: boolean): number | null {
  if (count === 0) return null;
  if (current < 0) return backwards ? count - 1 : 0;
  if (backwards && current === 0) return count - 1;
  if (!backwards && current === count - 1) return 0;
  return null;
}

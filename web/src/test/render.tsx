import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

declare global {
  // Tells React that updates in these tests are wrapped in act().
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

export interface Mounted {
  readonly container: HTMLElement;
  rerender(node: ReactNode): void;
  unmount(): void;
}

const mounted = new Set<Mounted>();

/** Renders into a fresh element of the document. */
export function mount(node: ReactNode): Mounted {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root: Root = createRoot(container);
  act(() => root.render(node));
  const handle: Mounted = {
    container,
    rerender: (next) => act(() => root.render(next)),
    unmount: () => {
      if (!mounted.delete(handle)) return;
      act(() => root.unmount());
      container.remove();
    },
  };
  mounted.add(handle);
  return handle;
}

/** Unmounts whatever the test left mounted. */
export function unmountAll(): void {
  [...mounted].forEach((handle) => handle.unmount());
}

/** Lets pending promises (fake fetch answers and what follows them) settle. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
}

export function click(element: Element | null | undefined): void {
  if (!(element instanceof HTMLElement)) throw new Error("nothing to click");
  act(() => element.click());
}

/** Types into a controlled field as a user would. */
export function typeInto(element: Element | null | undefined, value: string): void {
  if (!(element instanceof HTMLInputElement) && !(element instanceof HTMLTextAreaElement)) {
    throw new Error("no field to type into");
  }
  const prototype = Object.getPrototypeOf(element) as object;
  const setter = Object.getOwnPropertyDescriptor(prototype, "value")?.set;
  act(() => {
    setter?.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function pressKey(element: Element | null | undefined, key: string): void {
  if (!(element instanceof HTMLElement)) throw new Error("nothing to press a key in");
  act(() => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  });
}

/** The button whose text is exactly `label`. */
export function button(container: ParentNode, label: string): HTMLButtonElement | null {
  return (
    [...container.querySelectorAll("button")].find((candidate) => candidate.textContent?.trim() === label) ?? null
  );
}

export function texts(container: ParentNode, selector: string): string[] {
  return [...container.querySelectorAll(selector)].map((element) => element.textContent ?? "");
}

/** Lets fake answers and everything they start run to the end. */
export async function drain(): Promise<void> {
  for (let i = 0; i < 6; i += 1) await settle();
}

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import App, { type ShellBoot } from "./App";

declare global {
  // Tells React that updates in these tests are wrapped in act().
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function render(boot: ShellBoot | null | undefined): void {
  act(() => root.render(boot === undefined ? <App /> : <App boot={boot} />));
}

function shownVersion(): string | null {
  return container.querySelector(".app-version")?.textContent ?? null;
}

describe("App", () => {
  it("shows the product name as its heading", () => {
    render(null);
    expect(container.querySelector("h1")?.textContent).toBe("Corvanta");
  });

  it("shows the version handed in by the shell", () => {
    render({ version: "1.2.3" });
    expect(shownVersion()).toBe("1.2.3");
  });

  it("falls back to the built-in version when the shell hands in none", () => {
    render({ version: "" });
    expect(shownVersion()).toBe("0.1.0");
  });

  it("shows no version outside the shell", () => {
    render(null);
    expect(shownVersion()).toBeNull();
  });

  it("reads the page global from the window by default", () => {
    Object.defineProperty(window, "__TRENQ__", {
      value: Object.freeze({ version: "9.8.7" }),
      configurable: true,
    });
    try {
      render(undefined);
      expect(shownVersion()).toBe("9.8.7");
    } finally {
      Reflect.deleteProperty(window, "__TRENQ__");
    }
  });
});

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import App from "./App";
import { buildRuntimeConfig } from "./runtime/config";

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

function render(pageGlobal?: unknown): void {
  act(() =>
    root.render(pageGlobal === undefined ? <App /> : <App config={buildRuntimeConfig(pageGlobal)} />),
  );
}

function shownVersion(): string | null {
  return container.querySelector(".app-version")?.textContent ?? null;
}

describe("App", () => {
  it("shows the product name as its heading", () => {
    render(null);
    expect(container.querySelector("h1")?.textContent).toBe("Corvanta");
  });

  it.each([
    ["the version handed in by the shell", { version: "1.2.3" }, "1.2.3"],
    ["the built-in version when the shell hands in none", { version: "" }, "0.1.0"],
    ["no version outside the shell", null, null],
    ["this page load's configuration by default (outside the shell here)", undefined, null],
  ])("shows %s", (_case, pageGlobal, version) => {
    render(pageGlobal);
    expect(shownVersion()).toBe(version);
  });
});

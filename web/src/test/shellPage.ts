/**
 * A page inside the desktop app, for component tests: the runtime
 * configuration's `inShell` follows a switch the test holds, and the app's
 * command bridge is one the test puts on the page.
 */
import type * as Config from "../runtime/config";

export interface ShellSwitch {
  inShell: boolean;
}

/**
 * The runtime configuration module with `RuntimeConfig.inShell` read from
 * `page`, for `vi.mock("…/runtime/config", …)`. The module's own functions
 * keep the real configuration (engine addresses stay those of a browser).
 */
export function configInShell(actual: typeof Config, page: ShellSwitch): typeof Config {
  const inShellOf = {
    ...actual.RuntimeConfig,
    get inShell() {
      return page.inShell;
    },
  };
  return { ...actual, RuntimeConfig: inShellOf };
}

/** Puts the app's command bridge on the page, or (null) takes it away. */
export function setShellBridge(invoke: ((command: string, args?: unknown) => Promise<unknown>) | null): void {
  Object.defineProperty(window, "__CORVANTA_INTERNALS__", { value: invoke === null ? undefined : { invoke }, configurable: true });
}

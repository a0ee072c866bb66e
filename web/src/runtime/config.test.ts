import { afterEach, describe, expect, it, vi } from "vitest";
import { definePageGlobal } from "../test/fakeFetch";
import {
  DEFAULT_ENGINE_PORT,
  OpenExternal,
  PLATFORM_API_BASE,
  PLATFORM_API_ORIGIN,
  PLATFORM_WEB_ORIGIN,
  RuntimeConfig,
  aiJobsEnabled,
  buildRuntimeConfig,
  engineHeaders,
  enginePortOf,
  engineUrl,
  findShellInvoke,
  resolvePlatformApiBase,
} from "./config";

const BUILT_IN = "https://platform.quillmoor.top/api";
const OUTSIDE = buildRuntimeConfig(undefined);
const SHELL = buildRuntimeConfig({ port: 61234, bootToken: "tok/+ en", platformBase: `${BUILT_IN}//`, version: "1.2.3" });
const SHELL_NO_TOKEN = buildRuntimeConfig({ port: 61234 });

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).reverse().forEach((cleanup) => cleanup());
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("platform API base", () => {
  it("is the built-in one in this build, with the matching web origin", () => {
    expect(PLATFORM_API_BASE).toBe(BUILT_IN);
    expect(PLATFORM_API_ORIGIN).toBe("https://platform.quillmoor.top");
  });

  it("outside the shell the page's platform web origin is the built-in one", () => {
    expect(PLATFORM_WEB_ORIGIN).toBe("https://platform.quillmoor.top");
  });

  it("in the shell the page's platform web origin follows the handed base", async () => {
    cleanups.push(definePageGlobal("__TRENQ__", Object.freeze({ platformBase: "http://127.0.0.1:9000/api/" })));
    vi.resetModules();
    const shell = await import("./config");
    expect(shell.PLATFORM_WEB_ORIGIN).toBe("http://127.0.0.1:9000");
    expect(shell.PLATFORM_API_ORIGIN).toBe("https://platform.quillmoor.top");
  });

  it.each([
    [undefined, BUILT_IN],
    ["", BUILT_IN],
    ["/api", BUILT_IN],
    ["ftp://files.example/api", BUILT_IN],
    ["https://", BUILT_IN],
    [" https://staging.example/api/ ", "https://staging.example/api"],
    ["HTTP://localhost:8000/api", "HTTP://localhost:8000/api"],
  ])("a build-time override %j gives %s", (override, base) => {
    expect(resolvePlatformApiBase(override)).toBe(base);
  });
});

describe("buildRuntimeConfig", () => {
  it.each([undefined, null, "boot", 42])("without a usable page global (%j) addresses the page's own origin", (global) => {
    expect(buildRuntimeConfig(global)).toEqual({
      inShell: false,
      localBase: "/local",
      bootToken: null,
      platformBase: "/api",
      version: "0.1.0",
    });
  });

  it("takes a complete page global as it is, without trailing slashes on the base", () => {
    expect(SHELL).toEqual({
      inShell: true,
      localBase: "http://127.0.0.1:61234",
      bootToken: "tok/+ en",
      platformBase: BUILT_IN,
      version: "1.2.3",
    });
  });

  it.each([
    [61234, 61234],
    ["61234", 61234],
    [1, 1],
    [65535, 65535],
    [61234.5, DEFAULT_ENGINE_PORT],
    [0, DEFAULT_ENGINE_PORT],
    [-1, DEFAULT_ENGINE_PORT],
    [70000, DEFAULT_ENGINE_PORT],
    ["", DEFAULT_ENGINE_PORT],
    ["port", DEFAULT_ENGINE_PORT],
    [true, DEFAULT_ENGINE_PORT],
    [undefined, DEFAULT_ENGINE_PORT],
  ])("port %j gives engine port %i", (port, expected) => {
    const config = buildRuntimeConfig({ port });
    expect(config.localBase).toBe(`http://127.0.0.1:${expected}`);
    expect(enginePortOf(config)).toBe(expected);
  });

  it.each([
    ["", null],
    [42, null],
    [undefined, null],
    ["t0k", "t0k"],
  ])("boot token %j gives %j", (bootToken, expected) => {
    expect(buildRuntimeConfig({ bootToken }).bootToken).toBe(expected);
  });

  it.each([
    ["https://other.example/api", "https://other.example/api"],
    ["https://other.example/api///", "https://other.example/api"],
    ["", BUILT_IN],
    ["///", BUILT_IN],
    [7, BUILT_IN],
  ])("platform base %j gives %s", (platformBase, expected) => {
    expect(buildRuntimeConfig({ platformBase }).platformBase).toBe(expected);
  });

  it.each([
    ["", "0.1.0"],
    [2, "0.1.0"],
    ["2.0.0", "2.0.0"],
  ])("version %j gives %s", (version, expected) => {
    expect(buildRuntimeConfig({ version }).version).toBe(expected);
  });

  it("gives a record that cannot be changed", () => {
    expect(Object.isFrozen(SHELL)).toBe(true);
  });

  it("is built once per load from the page global, and later changes are not seen", async () => {
    expect(RuntimeConfig.inShell).toBe(false);
    cleanups.push(definePageGlobal("__TRENQ__", Object.freeze({ port: 40001, bootToken: "b" })));
    vi.resetModules();
    const loaded = await import("./config");
    cleanups.splice(0).forEach((cleanup) => cleanup());
    cleanups.push(definePageGlobal("__TRENQ__", Object.freeze({ port: 40002 })));
    expect(loaded.RuntimeConfig.localBase).toBe("http://127.0.0.1:40001");
    expect(loaded.engineUrl("/jobs/j1")).toBe("http://127.0.0.1:40001/local/jobs/j1");
  });
});

describe("engineUrl", () => {
  it.each([
    ["outside the shell", OUTSIDE, "/jobs/j1", false, "/local/jobs/j1"],
    ["outside the shell, asked for the token", OUTSIDE, "/jobs/j1", true, "/local/jobs/j1"],
    ["in the shell", SHELL, "/jobs/j1", false, "http://127.0.0.1:61234/local/jobs/j1"],
    [
      "with the token after a query",
      SHELL,
      "/projects/p/artifacts/a?variant=full",
      true,
      "http://127.0.0.1:61234/local/projects/p/artifacts/a?variant=full&boot_token=tok%2F%2B%20en",
    ],
    ["with the token as the only query", SHELL, "/jobs/j1", true, "http://127.0.0.1:61234/local/jobs/j1?boot_token=tok%2F%2B%20en"],
    [
      "asked for the token when none is configured",
      SHELL_NO_TOKEN,
      "/projects/p/artifacts/a?variant=full",
      true,
      "http://127.0.0.1:61234/local/projects/p/artifacts/a?variant=full",
    ],
  ])("%s", (_case, config, path, withToken, url) => {
    expect(engineUrl(path, { withToken }, config)).toBe(url);
  });
});

describe("engineHeaders", () => {
  it.each([
    ["adds the token", SHELL, { Accept: "x" }, { Accept: "x", "x-boot-token": "tok/+ en" }],
    ["replaces a given token in any letter case", SHELL, { "X-Boot-Token": "old" }, { "x-boot-token": "tok/+ en" }],
    ["adds nothing without a token", OUTSIDE, { Accept: "x" }, { Accept: "x" }],
  ])("%s", (_case, config, given, expected) => {
    const before = { ...given };
    expect(engineHeaders(given, config)).toEqual(expected);
    expect(given).toEqual(before);
  });
});

describe("aiJobsEnabled", () => {
  it.each([
    [null, true],
    ["false", false],
    ["0", false],
    ["False", true],
    ["no", true],
    ["1", true],
    ["", true],
  ])("outside the shell, velde.useAiJobs %j gives %s", (stored, enabled) => {
    if (stored !== null) window.localStorage.setItem("velde.useAiJobs", stored);
    expect(aiJobsEnabled()).toBe(enabled);
  });

  it("reads the switch afresh on every call", () => {
    window.localStorage.setItem("velde.useAiJobs", "0");
    expect(aiJobsEnabled()).toBe(false);
    window.localStorage.setItem("velde.useAiJobs", "1");
    expect(aiJobsEnabled()).toBe(true);
  });

  it("is on when local storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(aiJobsEnabled()).toBe(true);
  });

  it("is always on in the shell", () => {
    window.localStorage.setItem("velde.useAiJobs", "false");
    expect(aiJobsEnabled(SHELL)).toBe(true);
  });
});

describe("findShellInvoke and OpenExternal", () => {
  const fromPublic = vi.fn(async () => "public");
  const fromBridge = vi.fn(async () => "bridge");

  it.each([
    ["no bridge", {}, null],
    ["the framework's public interface", { __CORVANTA__: { core: { invoke: fromPublic } } }, "public"],
    ["the internal bridge", { __CORVANTA_INTERNALS__: { invoke: fromBridge } }, "bridge"],
    [
      "the public interface before the internal bridge",
      { __CORVANTA__: { core: { invoke: fromPublic } }, __CORVANTA_INTERNALS__: { invoke: fromBridge } },
      "public",
    ],
    ["a bridge whose invoke is no function", { __CORVANTA_INTERNALS__: { invoke: "no" } }, null],
  ])("finds %s", async (_case, globals, answer) => {
    for (const [name, value] of Object.entries(globals)) cleanups.push(definePageGlobal(name, value));
    const invoke = findShellInvoke();
    expect(invoke === null ? null : await invoke("engine_info")).toBe(answer);
  });

  const refuse = () => Promise.reject("open_external: url not in allowlist");
  const explode = () => {
    throw new Error("bridge gone");
  };

  it.each([
    ["in the shell through the command", SHELL, async () => null, false],
    ["in the shell when the command is refused", SHELL, refuse, true],
    ["in the shell when the bridge throws", SHELL, explode, true],
    ["in the shell without a bridge", SHELL, undefined, true],
    ["outside the shell, even with a bridge", OUTSIDE, async () => null, true],
  ])("opens %s (browser window: %s)", async (_case, config, invoke, inBrowser) => {
    const bridge = vi.fn(invoke ?? (async () => null));
    if (invoke !== undefined) cleanups.push(definePageGlobal("__CORVANTA_INTERNALS__", { invoke: bridge }));
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const url = "https://platform.quillmoor.top/hub?tab=points";

    await expect(OpenExternal(url, config)).resolves.toBeUndefined();

    expect(bridge.mock.calls).toEqual(invoke !== undefined && config.inShell ? [["open_external", { url }]] : []);
    expect(open.mock.calls).toEqual(inBrowser ? [[url, "_blank", "noopener,noreferrer"]] : []);
  });

  it("does not reject when the browser window cannot be opened either", async () => {
    vi.spyOn(window, "open").mockImplementation(() => {
      throw new Error("blocked");
    });
    await expect(OpenExternal("https://platform.quillmoor.top/x", OUTSIDE)).resolves.toBeUndefined();
  });
});

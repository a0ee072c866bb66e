/**
 * Where the local engine and the research platform are, and how the page
 * proves itself to the engine. Read once from the shell's page global when
 * this module is first evaluated.
 */

import { nonEmptyText } from "../values";

/** Product name shown in title bars and used as the document title. */
export const PRODUCT_NAME = "Corvanta";

/** Application version used when the desktop shell hands in none: the program's own. */
export const APP_VERSION = __APP_VERSION__;

/** Engine port used when the shell hands in no valid one. */
export const DEFAULT_ENGINE_PORT = 5320;

const BUILT_IN_PLATFORM_API_BASE = "https://platform.quillmoor.top/api";

const ABSOLUTE_HTTP = /^https?:\/\//i;

/** True for texts that start with "http://" or "https://" in any letter case. */
export function isAbsoluteHttpUrl(text: string): boolean {
  return ABSOLUTE_HTTP.test(text);
}

/**
 * The platform API base: the built-in one, unless a development build names
 * another absolute http(s) base at build time.
 */
export function resolvePlatformApiBase(override: unknown): string {
  if (typeof override === "string") {
    const base = stripTrailingSlashes(override.trim());
    if (isAbsoluteHttpUrl(base) && parsesAsUrl(base)) return base;
  }
  return BUILT_IN_PLATFORM_API_BASE;
}

function parsesAsUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

/** The platform's HTTPS API base; the shell hands in the same value as `platformBase`. */
export const PLATFORM_API_BASE = resolvePlatformApiBase(import.meta.env.VITE_PLATFORM_API_BASE);

/**
 * The origin of `PLATFORM_API_BASE`: fixed at build time, the one outside
 * origin that the shell trusts and lets the browser open (the top-up page).
 */
export const PLATFORM_API_ORIGIN = new URL(PLATFORM_API_BASE).origin;

/** The page's boot configuration. */
export interface RuntimeConfig {
  /** True when the shell's page global was found. */
  readonly inShell: boolean;
  /** "http://127.0.0.1:<port>" in the shell, "/local" outside it. */
  readonly localBase: string;
  /** The engine's boot token; null when there is none. */
  readonly bootToken: string | null;
  /** Base URL of every platform request, without trailing slashes. */
  readonly platformBase: string;
  /** Sent to the platform with AI calls and shown in title bars. */
  readonly version: string;
}

function stripTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

function enginePort(value: unknown): number {
  // Only numbers and numeric texts count: Number(true) would give port 1.
  if (typeof value !== "number" && typeof value !== "string") return DEFAULT_ENGINE_PORT;
  const port = Number(value);
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : DEFAULT_ENGINE_PORT;
}

/** Builds the configuration from the value of the shell's page global (anything). */
export function buildRuntimeConfig(global: unknown): RuntimeConfig {
  if (typeof global !== "object" || global === null) {
    return Object.freeze({
      inShell: false,
      localBase: "/local",
      bootToken: null,
      platformBase: "/api",
      version: APP_VERSION,
    });
  }
  const boot = global as Record<string, unknown>;
  const base = nonEmptyText(boot.platformBase);
  const platformBase = base === null ? "" : stripTrailingSlashes(base);
  return Object.freeze({
    inShell: true,
    localBase: `http://127.0.0.1:${enginePort(boot.port)}`,
    bootToken: nonEmptyText(boot.bootToken),
    // A base made only of slashes is as unusable as an empty one.
    platformBase: platformBase === "" ? PLATFORM_API_BASE : platformBase,
    version: nonEmptyText(boot.version) ?? APP_VERSION,
  });
}

function readPageGlobal(): unknown {
  return typeof window === "undefined" ? undefined : window.__TRENQ__;
}

/** This page load's configuration; a later change of the page global is not seen. */
export const RuntimeConfig: RuntimeConfig = buildRuntimeConfig(readPageGlobal());

/**
 * The platform's web origin for a platform base: the base without its final
 * "/api" when it is absolute, else `PLATFORM_API_ORIGIN`.
 */
export function platformWebOriginFor(platformBase: string): string {
  return isAbsoluteHttpUrl(platformBase) ? platformBase.replace(/\/api$/, "") : PLATFORM_API_ORIGIN;
}

/**
 * The platform's web origin that this page was handed, for addresses the
 * engine fetches from the platform (dataset packages). Unlike
 * `PLATFORM_API_ORIGIN` it follows `platformBase`.
 */
export const PLATFORM_WEB_ORIGIN = platformWebOriginFor(RuntimeConfig.platformBase);

/** The engine port, for messages: the one in `localBase` in the shell, the default outside. */
export function enginePortOf(config: RuntimeConfig = RuntimeConfig): number {
  if (!config.inShell) return DEFAULT_ENGINE_PORT;
  return Number(config.localBase.slice(config.localBase.lastIndexOf(":") + 1));
}

export interface EngineUrlOptions {
  /** Adds the boot token as the query parameter `boot_token`, for links the browser fetches itself. */
  readonly withToken?: boolean;
}

/** The full URL of an engine path (the part after "/local", starting with "/"). */
export function engineUrl(
  path: string,
  options: EngineUrlOptions = {},
  config: RuntimeConfig = RuntimeConfig,
): string {
  const url = config.inShell ? `${config.localBase}/local${path}` : `${config.localBase}${path}`;
  if (options.withToken !== true || config.bootToken === null) return url;
  const joiner = url.includes("?") ? "&" : "?";
  return `${url}${joiner}boot_token=${encodeURIComponent(config.bootToken)}`;
}

/** Request headers as a plain record. */
export type HeaderMap = Readonly<Record<string, string>>;

/** A copy of `headers` with `name` set, replacing any entry of that name in another letter case. */
export function withHeader(headers: HeaderMap, name: string, value: string): Record<string, string> {
  const lower = name.toLowerCase();
  const copy: Record<string, string> = {};
  for (const [key, entry] of Object.entries(headers)) {
    if (key.toLowerCase() !== lower) copy[key] = entry;
  }
  copy[name] = value;
  return copy;
}

/** A copy of `headers` that carries the boot token when one is configured. */
export function engineHeaders(
  headers: HeaderMap = {},
  config: RuntimeConfig = RuntimeConfig,
): Record<string, string> {
  return config.bootToken === null
    ? { ...headers }
    : withHeader(headers, "x-boot-token", config.bootToken);
}

const AI_JOBS_KEY = "velde.useAiJobs";

/**
 * Whether AI calls are offered to the engine's relay first. Always in the
 * shell; outside it a developer may switch the relay off by hand.
 */
export function aiJobsEnabled(config: RuntimeConfig = RuntimeConfig): boolean {
  if (config.inShell) return true;
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(AI_JOBS_KEY);
  } catch {
    return true;
  }
  return stored !== "0" && stored !== "false";
}

/** Why the shell loaded this page again: its page process crashed, or was ended for its memory. */
export type PageReloadReason = "crashed" | "memory";

/** The reason when the shell loaded this page again after its page process ended; null on any other load. */
export function pageReloadReason(): PageReloadReason | null {
  const flag: unknown = typeof window === "undefined" ? undefined : window.__CORVANTA_PAGE_RELOADED__;
  if (typeof flag !== "object" || flag === null) return null;
  const reason = (flag as { reason?: unknown }).reason;
  return reason === "crashed" || reason === "memory" ? reason : null;
}

/** The shell's command call: resolves to the command's result, rejects with its error text. */
export type ShellInvoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

interface InvokeHolder {
  invoke?: unknown;
}

function invokeOf(holder: unknown): ShellInvoke | null {
  if (typeof holder !== "object" || holder === null) return null;
  const target = holder as InvokeHolder;
  if (typeof target.invoke !== "function") return null;
  const invoke = target.invoke as (command: string, args?: unknown) => unknown;
  // Called as a method, in case the bridge relies on `this`.
  return (command, args) => Promise.resolve(invoke.call(target, command, args));
}

/** The shell's command bridge: its public script interface if present, else its internal bridge. */
export function findShellInvoke(): ShellInvoke | null {
  if (typeof window === "undefined") return null;
  const publicCore = (window.__CORVANTA__ as { core?: unknown } | undefined)?.core;
  return invokeOf(publicCore) ?? invokeOf(window.__CORVANTA_INTERNALS__);
}

/**
 * Shows an engine figure (its full file's link) in the desktop shell's viewer
 * window, titled with its caption. Rejects with the shell's reason.
 */
export async function showFigureInShell(url: string, caption: string): Promise<void> {
  const invoke = findShellInvoke();
  if (invoke === null) throw new Error("桌面壳未提供命令通道");
  await invoke("open_figure", { url, title: caption });
}

/**
 * Opens a URL outside the web view: through the shell's `open_external` when
 * it can, else in a new browser window. Never rejects.
 */
export async function OpenExternal(url: string, config: RuntimeConfig = RuntimeConfig): Promise<void> {
  const invoke = config.inShell ? findShellInvoke() : null;
  if (invoke !== null) {
    try {
      await invoke("open_external", { url });
      return;
    } catch {
      // The shell refused the address or its opener failed: open it ourselves.
    }
  }
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch {
    // Nothing more can be done; callers only wait for this to settle.
  }
}

import { RuntimeConfig, findShellInvoke, type ShellInvoke } from "../runtime/config";
import { asObject } from "../values";
import { RequestError } from "./errors";

/**
 * The window event by which the shell says that the user declined to log in
 * to the proxy on the way to the platform (cancelled its login dialog):
 * `{proxy: "host:port"}`. Requests that wait on that proxy get its refusal as
 * their answer; the shell holds them rather than fail them, so that the next
 * request can still ask the user.
 */
export const PROXY_LOGIN_DECLINED_EVENT = "corvanta:proxy-login-declined";

/**
 * The window event by which the shell says that it asks the user for the
 * login of the proxy a request of the page waits on. The user may take a
 * while: no request is abandoned for its time-out meanwhile, since the shell
 * answers the proxy for it once the user has (an abandoned one would leave the
 * proxy's login unusable for the rest of the session).
 */
export const PROXY_LOGIN_ASKED_EVENT = "corvanta:proxy-login-asked";

const PROXY_REFUSED = "proxy_auth_required";

/** The request's error when the proxy has no login: the proxy refused, not the network. */
export function proxyRefusal(proxy: string): RequestError {
  return new RequestError(
    0,
    PROXY_REFUSED,
    `代理服务器 ${proxy} 要求登录，登录已取消：请重试，并在弹出的代理登录框中输入该代理的用户名和密码`,
  );
}

/** Whether `error` is the proxy's refusal: its login was cancelled. */
export const isProxyRefusal = (error: unknown): error is RequestError =>
  error instanceof RequestError && error.code === PROXY_REFUSED;

let declinedProxy: string | null = null;

/**
 * WebKit answers a proxy's login challenge that a CORS preflight meets
 * itself, with no login, and that cancels the one proxy login its network
 * session keeps, for good: from then on no request through the proxy is
 * answered or asks the user. A simple request that meets the challenge
 * instead waits for the login the shell gives (or makes the shell ask). So
 * once the shell has asked for the proxy's login, a simple request reaches
 * the platform through the proxy before the next one that needs a preflight.
 * In the shell the page load's start counts as an ask too: a user already
 * signed in starts with requests that need a preflight, and one of them may
 * be the first to meet the proxy. Counted by the asks, and by the asks a
 * simple request has gone through after.
 */
let proxyAsks = 0;
let settledAsks = 0;
let settling: Promise<void> | null = null;

function asksSoFar(): number {
  return proxyAsks + (RuntimeConfig.inShell ? 1 : 0);
}

/** A request that waits on the platform, as the shell's events reach it. */
interface Waiting {
  readonly decline: (proxy: string) => void;
  readonly letGo: () => void;
}
const waiting = new Set<Waiting>();
let listening = false;

function proxyOf(value: unknown): string | null {
  const proxy = asObject(value)?.proxy;
  return typeof proxy === "string" && proxy !== "" ? proxy : null;
}

function listen(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener(PROXY_LOGIN_DECLINED_EVENT, (event) => {
    const proxy = proxyOf((event as CustomEvent<unknown>).detail);
    if (proxy === null) return;
    proxyAsks += 1;
    declinedProxy = proxy;
    for (const request of [...waiting]) request.decline(proxy);
  });
  window.addEventListener(PROXY_LOGIN_ASKED_EVENT, () => {
    proxyAsks += 1;
    for (const request of [...waiting]) request.letGo();
  });
}

/**
 * Before a request to the platform: after a declined login, the shell asks
 * the user again, and the promise rejects with the proxy's refusal when the
 * user declines again, so that no request waits behind the held ones. Null
 * (nothing to wait for) while no login is declined.
 */
export function askAgainIfDeclined(invoke: ShellInvoke | null = findShellInvoke()): Promise<void> | null {
  listen();
  if (declinedProxy === null || invoke === null) return null;
  return invoke("proxy_login").then((answer) => {
    const proxy = proxyOf(answer);
    declinedProxy = proxy;
    if (proxy !== null) throw proxyRefusal(proxy);
  });
}

/**
 * Before a request that needs a CORS preflight: once the shell has asked for
 * the proxy's login, `throughTheProxy` (a simple request to the platform,
 * true once it has an answer) goes first, one at a time for every request
 * waiting; it rejects as a request does when the user declines. Without an
 * answer (no network) the request goes on, and the next one tries again.
 * Null (nothing to wait for) while no ask has come since a simple request
 * went through.
 */
export function proxyLoginSettled(throughTheProxy: () => Promise<boolean>): Promise<void> | null {
  listen();
  if (settledAsks >= asksSoFar()) return null;
  if (settling === null) {
    const asks = asksSoFar();
    settling = throughTheProxy()
      .then((through) => {
        if (through) settledAsks = Math.max(settledAsks, asks);
      })
      .finally(() => (settling = null));
  }
  return settling;
}

/**
 * `request`'s outcome, unless the shell first says that the user declined
 * the proxy's login: then the outcome is the proxy's refusal. Once the shell
 * asks the user or says so, `letGo` runs: the request is left to run, never
 * aborted, since the shell holds it.
 */
export function unlessProxyLoginDeclined<T>(request: Promise<T>, letGo: () => void): Promise<T> {
  listen();
  return new Promise<T>((resolve, reject) => {
    const entry: Waiting = {
      decline: (proxy) => {
        waiting.delete(entry);
        letGo();
        reject(proxyRefusal(proxy));
      },
      letGo,
    };
    waiting.add(entry);
    request.then(
      (value) => {
        waiting.delete(entry);
        resolve(value);
      },
      (error: unknown) => {
        waiting.delete(entry);
        reject(error);
      },
    );
  });
}

import { APP_VERSION, PRODUCT_NAME } from "./runtime/product";

/** The part of the shell's page global this screen looks at. */
export interface ShellBoot {
  readonly version?: unknown;
}

/** Returns the shell's page global, or null outside the shell. */
export function readShellBoot(): ShellBoot | null {
  if (typeof window === "undefined") return null;
  const boot = window.__TRENQ__;
  return typeof boot === "object" && boot !== null ? (boot as ShellBoot) : null;
}

export interface AppProps {
  /** The shell's page global; read from the window when not given. */
  readonly boot?: ShellBoot | null;
}

export default function App({ boot = readShellBoot() }: AppProps) {
  const version =
    boot === null
      ? null
      : typeof boot.version === "string" && boot.version !== ""
        ? boot.version
        : APP_VERSION;

  return (
    <main className="appshell">
      <h1>{PRODUCT_NAME}</h1>
      {version !== null && <p className="app-version">{version}</p>}
    </main>
  );
}

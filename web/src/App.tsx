import { PRODUCT_NAME, RuntimeConfig } from "./runtime/config";

export interface AppProps {
  /** The page's boot configuration; this page load's by default. */
  readonly config?: RuntimeConfig;
}

export default function App({ config = RuntimeConfig }: AppProps) {
  return (
    <main className="appshell">
      <h1>{PRODUCT_NAME}</h1>
      {config.inShell && <p className="app-version">{config.version}</p>}
    </main>
  );
}

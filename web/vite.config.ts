/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The program's version is CMake's project version, set in one place. The
// CMake build hands it in; other builds (tests, the dev server) read it from
// the same line.
function projectVersion(): string {
  const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const version = /^project\(\w+ VERSION (\d+\.\d+\.\d+)/m.exec(cmake)?.[1];
  if (version === undefined) throw new Error("CMakeLists.txt names no project version");
  return version;
}
const APP_VERSION = process.env.VITE_APP_VERSION || projectVersion();

// The desktop shell embeds the build output and serves it under a strict
// content security policy, so the page must come out as exactly one HTML
// file naming one module script and one stylesheet, with nothing inlined into
// the HTML and nothing fetched from elsewhere. Parts loaded on demand (the
// screens behind the sign-in) are further scripts of our own origin.
export default defineConfig({
  plugins: [react()],
  base: "/",
  define: { __APP_VERSION__: JSON.stringify(APP_VERSION) },
  publicDir: false,
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});

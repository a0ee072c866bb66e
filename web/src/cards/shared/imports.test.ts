import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// The shared card code sits below every card: it may be loaded and tested
// without the catalogue, the registry and so every card kind.
const SHARED = dirname(fileURLToPath(import.meta.url));
const CARDS = resolve(SHARED, "..");
const ABOVE = [join(CARDS, "catalog.ts"), join(CARDS, "registry.ts")];

const IMPORT = /(?:^|\n)\s*(?:import|export)\b[^'"]*?\bfrom\s*["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/g;

/** The files a module names by a relative path, as the bundler resolves them. */
function importsOf(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const found: string[] = [];
  for (const match of text.matchAll(IMPORT)) {
    const spec = match[1] ?? match[2] ?? "";
    if (!spec.startsWith(".")) continue;
    const base = resolve(dirname(file), spec);
    const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
    const target = candidates.find((path) => {
      try {
        return statSync(path).isFile();
      } catch {
        return false;
      }
    });
    if (target !== undefined) found.push(target);
  }
  return found;
}

/** Every module reached from `start`, with the chain of imports that reached it. */
function reachable(start: string): Map<string, string[]> {
  const chains = new Map<string, string[]>([[start, [start]]]);
  const queue = [start];
  while (queue.length > 0) {
    const file = queue.shift() as string;
    for (const next of importsOf(file)) {
      if (chains.has(next)) continue;
      chains.set(next, [...(chains.get(file) as string[]), next]);
      queue.push(next);
    }
  }
  return chains;
}

const sharedModules = readdirSync(SHARED)
  .filter((name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name))
  .map((name) => join(SHARED, name));

describe("the shared card code", () => {
  it.each(sharedModules.map((file) => [relative(CARDS, file), file]))("%s reaches neither the catalogue nor the registry", (_name, file) => {
    const chains = reachable(file);
    const reached = ABOVE.filter((path) => chains.has(path)).map((path) => (chains.get(path) as string[]).map((step) => relative(CARDS, step)).join(" → "));
    expect(reached).toEqual([]);
  });
});

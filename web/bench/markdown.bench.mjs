// Markdown renderer benchmark: render time per 100 KB of text, and how it
// grows from 10 KB to 1 MB. It prints figures; it is not a test.
//
//   cd web && node bench/markdown.bench.mjs        # the growth tables
//   cd web && npx vitest bench --run bench/        # the same tables, then Vitest's own
//
// "core" is the pure parser: blocks, the inline content of every block and
// the text of every formula. "render" is the renderer's whole work: the core
// plus building the React elements of the view (`renderMarkdown`, what
// `MarkdownView` hands to React). React's own work after that (committing to
// a DOM, or serialising to HTML) is not ours and is left out: serialising a
// megabyte of text that needs escaping is itself superlinear in react-dom's
// server renderer. Each figure is the median of repeated runs after a warm-up.
// A linear renderer keeps the time per 100 KB about flat across sizes: the
// fitted exponent of time against size stays near 1. Small texts run from the
// processor's caches and large ones pay for garbage collection, which lifts
// the exponent by up to about 0.15; below 1.25 counts as linear here, while a
// quadratic step would show as 2. A last line doubles the text from 1 MB,
// where those effects have settled: about 2× the time is linear, 4× quadratic.

import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const underVitest = process.env.VITEST !== undefined;

/** A TypeScript module of the app: through Vitest's own loader, or through Vite's module runner under plain node. */
async function loadSource(relative) {
  if (underVitest) return import(/* @vite-ignore */ path.join(here, relative));
  const { runnerImport } = await import("vite");
  const { module } = await runnerImport(path.join(here, relative));
  return module;
}

const [{ renderMarkdown, parseMarkdown, parseInline, texToText }, { sampleReply }] = await Promise.all([
  loadSource("../src/markdown/index.ts"),
  loadSource("../src/markdown/corpus.ts"),
]);

const KB = 1024;
const LINEAR_BELOW = 1.25;
const SIZES = [10 * KB, 30 * KB, 100 * KB, 300 * KB, 1024 * KB];

/** Texts of about `bytes` UTF-8 bytes, by kind. */
const KINDS = {
  "a realistic reply": (bytes) => sampleReply(bytes),
  "a run of asterisks": (bytes) => "*".repeat(bytes),
  "emphasis openers": (bytes) => "**a _b ".repeat(Math.ceil(bytes / 7)),
  "nested quotes": (bytes) => `${">".repeat(Math.min(bytes, 5000))} x\n`.repeat(Math.max(1, Math.round(bytes / 5003))),
  "an unclosed formula": (bytes) => `$$\n${"\\frac{a_".repeat(Math.ceil(bytes / 8))}`,
};

const render = (text) => renderMarkdown(text);

/** The pure core alone: blocks, the inline content of every block, and every formula's text. */
function core(text) {
  const inline = (source) => {
    const visit = (nodes) => {
      for (const node of nodes) {
        if (node.kind === "tex" || node.kind === "math") texToText(node.source);
        if (node.children !== undefined) visit(node.children);
      }
    };
    visit(parseInline(source));
  };
  const blocks = (list) => {
    for (const block of list) {
      if (block.kind === "math") texToText(block.source);
      if (block.kind === "heading" || block.kind === "paragraph") inline(block.text);
      if (block.kind === "quote") blocks(block.blocks);
      if (block.kind === "list") {
        for (const item of block.items) {
          inline(item.text);
          blocks(item.children);
        }
      }
      if (block.kind === "table") for (const cell of [...block.head, ...block.rows.flat()]) inline(cell);
    }
  };
  blocks(parseMarkdown(text));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Runs `run(text)` repeatedly for about `ms` milliseconds. */
function warmUp(run, text, ms) {
  const started = performance.now();
  do run(text);
  while (performance.now() - started < ms);
}

/** Median milliseconds of `run(text)`: at least 7 runs and about 400 ms in all, after a warm-up. */
function time(run, text) {
  warmUp(run, text, 100);
  const samples = [];
  const started = performance.now();
  while (samples.length < 7 || (performance.now() - started < 400 && samples.length < 500)) {
    const t0 = performance.now();
    run(text);
    samples.push(performance.now() - t0);
  }
  return median(samples);
}

/** Least-squares slope of log(time) against log(size). */
function exponent(points) {
  const xs = points.map((p) => Math.log(p.bytes));
  const ys = points.map((p) => Math.log(p.ms));
  const mx = xs.reduce((a, b) => a + b, 0) / xs.length;
  const my = ys.reduce((a, b) => a + b, 0) / ys.length;
  let num = 0;
  let den = 0;
  for (let k = 0; k < xs.length; k++) {
    num += (xs[k] - mx) * (ys[k] - my);
    den += (xs[k] - mx) ** 2;
  }
  return num / den;
}

const size = (bytes) => (bytes >= 1024 * KB ? `${bytes / (1024 * KB)} MB` : `${bytes / KB} KB`);
const per100KB = (ms, bytes) => (ms / bytes) * 100 * KB;
const encoder = new TextEncoder();

function row(cells) {
  const [first, ...rest] = cells;
  return `  ${first.padEnd(8)}${rest.map((cell) => cell.padStart(13)).join("")}`;
}

function verdict(points) {
  const k = exponent(points);
  const first = points[0];
  const last = points[points.length - 1];
  return `${(last.ms / first.ms).toFixed(0)}× the time, fitted exponent ${k.toFixed(2)} (${k < LINEAR_BELOW ? "linear" : "NOT linear"})`;
}

function measure() {
  const lines = [`Markdown renderer: median time per 100 KB of text (node ${process.version})`];
  const say = (line) => lines.push(line);
  say("core = parsing, inline content and formulas; render = core + building the React elements");
  for (const [kind, make] of Object.entries(KINDS)) {
    say("");
    say(kind);
    say(row(["size", "core ms", "render ms", "core/100KB", "render/100KB", "vs 10 KB"]));
    // Warm the compiler on a mid-sized text before anything is timed.
    warmUp(render, make(100 * KB), 400);
    const corePoints = [];
    const renderPoints = [];
    for (const target of SIZES) {
      const text = make(target);
      const bytes = encoder.encode(text).length;
      const coreMs = time(core, text);
      const renderMs = time(render, text);
      corePoints.push({ bytes, ms: coreMs });
      renderPoints.push({ bytes, ms: renderMs });
      const base = per100KB(renderPoints[0].ms, renderPoints[0].bytes);
      say(
        row([
          size(target),
          coreMs.toFixed(2),
          renderMs.toFixed(2),
          per100KB(coreMs, bytes).toFixed(2),
          per100KB(renderMs, bytes).toFixed(2),
          `×${(per100KB(renderMs, bytes) / base).toFixed(2)}`,
        ]),
      );
    }
    const ratio = (renderPoints[renderPoints.length - 1].bytes / renderPoints[0].bytes).toFixed(0);
    say(`  10 KB → 1 MB (${ratio}× the text): core ${verdict(corePoints)}`);
    say(`  ${" ".repeat(`10 KB → 1 MB (${ratio}× the text):`.length)} render ${verdict(renderPoints)}`);
    // Past the caches the figure per 100 KB settles: doubling the text from
    // 1 MB doubles the time of a linear renderer and quadruples a quadratic one.
    // The two sizes are timed in turns, three rounds, keeping each one's best,
    // so that compiler and collector states weigh on both alike.
    const single = make(1024 * KB);
    const double = make(2 * 1024 * KB);
    let singleMs = Infinity;
    let doubleMs = Infinity;
    for (let round = 0; round < 3; round++) {
      singleMs = Math.min(singleMs, time(render, single));
      doubleMs = Math.min(doubleMs, time(render, double));
    }
    const doubled = doubleMs / singleMs;
    const doubleBytes = encoder.encode(double).length / encoder.encode(single).length;
    const linear = Math.log(doubled) / Math.log(doubleBytes) < 1.5;
    say(
      `  1 MB → 2 MB (${doubleBytes.toFixed(1)}× the text): render ${doubled.toFixed(2)}× the time, ` +
        `${linear ? "linear" : "NOT linear"} (a linear renderer takes about 2×, a quadratic one 4×)`,
    );
  }
  console.log(lines.join("\n"));
}

if (underVitest) {
  const { bench, describe } = await import("vitest");
  measure();
  describe("render a realistic reply", () => {
    for (const target of [10 * KB, 100 * KB, 1024 * KB]) {
      const text = sampleReply(target);
      bench(size(target), () => {
        render(text);
      });
    }
  });
} else {
  measure();
}

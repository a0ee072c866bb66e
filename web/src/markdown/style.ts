/**
 * The renderer's own stylesheet. It is one text, added to the page's head
 * the first time a view renders, as a `style` element marked `data-md`; every
 * rule is scoped under `.md-root`. Colours fall back on the page's tokens, so
 * the content follows the page's light and dark appearance.
 */

const LIGHT = `
  --md-fill: rgba(0,0,0,.045);
  --md-fill2: rgba(0,0,0,.075);
  --md-line: var(--sep, var(--line, rgba(0,0,0,.10)));
  --md-rule: var(--sep-strong, var(--sep, var(--line, rgba(0,0,0,.14))));
  --md-accent: var(--accent-ink, var(--acc-ink, var(--accent, var(--acc, #0071E3))));
  --md-ring: rgba(0,113,227,.35);`;

const DARK = `
  --md-fill: rgba(255,255,255,.07);
  --md-fill2: rgba(255,255,255,.13);
  --md-line: var(--sep, var(--line, rgba(255,255,255,.14)));
  --md-rule: var(--sep-strong, var(--sep, var(--line, rgba(255,255,255,.22))));
  --md-accent: var(--accent-ink, var(--acc-ink, var(--accent, var(--acc, #6CB6FF))));
  --md-ring: rgba(10,132,255,.40);`;

const SANS = `-apple-system, BlinkMacSystemFont, "SF Pro Text", "SF Pro Display", "PingFang SC", "Helvetica Neue", sans-serif`;
const MONO = `ui-monospace, SFMono-Regular, "SF Mono", Menlo, Consolas, "Liberation Mono", monospace`;
const INK_2 = "var(--ink-2, var(--ink2, #6E6E73))";
const INK_3 = "var(--ink-3, var(--ink3, #8E8E93))";

export const MARKDOWN_CSS = `
.md-root {${LIGHT}
  font-family: ${SANS};
  font-size: 14px;
  line-height: 1.55;
  letter-spacing: -.01em;
  overflow-wrap: anywhere;
  word-break: break-word;
  min-width: 0;
}
@media (prefers-color-scheme: dark) {
  :root:not([data-theme="light"]) .md-root {${DARK}
  }
}
:root[data-theme="dark"] .md-root {${DARK}
}
.md-root > :first-child { margin-top: 0; }
.md-root > :last-child { margin-bottom: 0; }
.md-root .md-p { margin: 10px 0; }
.md-root .md-plain { white-space: pre-wrap; }
.md-root .md-h { margin: 20px 0 8px; font-weight: 700; line-height: 1.34; letter-spacing: -.01em; }
.md-root h1.md-h { font-size: 21px; }
.md-root h2.md-h { font-size: 18px; }
.md-root h3.md-h { font-size: 16px; }
.md-root h4.md-h { font-size: 14.5px; font-weight: 600; }
.md-root h5.md-h, .md-root h6.md-h { font-size: 13px; font-weight: 600; color: ${INK_2}; }
.md-root .md-b { font-weight: 600; }
.md-root .md-i { font-style: italic; }
.md-root .md-a { color: var(--md-accent); text-decoration: none; }
.md-root .md-a:hover { text-decoration: underline; }
.md-root .md-ul, .md-root .md-ol { margin: 10px 0; padding-left: 20px; }
.md-root .md-li { margin: 4px 0; }
.md-root .md-li::marker { color: ${INK_3}; }
.md-root .md-li > .md-ul, .md-root .md-li > .md-ol, .md-root .md-li > .md-p { margin: 4px 0; }
.md-root .md-quote { margin: 10px 0; padding: 0 0 0 12px; border-left: 3px solid var(--md-rule); color: ${INK_2}; }
.md-root .md-quote > :first-child { margin-top: 0; }
.md-root .md-quote > :last-child { margin-bottom: 0; }
.md-root .md-hr { height: 1px; margin: 18px 0; border: 0; background: var(--md-rule); }
.md-root .md-code, .md-root .md-tex {
  font-family: ${MONO};
  background: var(--md-fill);
  border-radius: 6px;
  padding: 1.5px 5px;
}
.md-root .md-code { font-size: .88em; }
.md-root .md-tex { font-size: .9em; white-space: pre-wrap; }
.md-root .md-prewrap { margin: 10px 0; border-radius: 10px; background: var(--md-fill); overflow: hidden; }
.md-root .md-prebar { display: flex; align-items: center; gap: 8px; padding: 6px 8px 0 14px; min-height: 28px; }
.md-root .md-lang { font-family: ${MONO}; font-size: 11px; color: ${INK_3}; }
.md-root .md-copy {
  margin-left: auto;
  padding: 2px 9px;
  border: 0;
  border-radius: 999px;
  background: var(--md-fill2);
  color: ${INK_2};
  font: inherit;
  font-size: 11px;
  line-height: 1.5;
  cursor: pointer;
  opacity: .6;
  transition: opacity .15s ease, color .15s ease;
}
.md-root .md-prewrap:hover .md-copy { opacity: 1; }
.md-root .md-copy:hover, .md-root .md-copy.on { color: var(--md-accent); opacity: 1; }
.md-root .md-copy:focus-visible { outline: none; opacity: 1; box-shadow: 0 0 0 3px var(--md-ring); }
.md-root .md-pre { margin: 0; padding: 12px 14px; overflow-x: auto; white-space: pre; }
.md-root .md-precode {
  font-family: ${MONO};
  font-size: 12.5px;
  background: none;
  padding: 0;
  border-radius: 0;
  white-space: pre;
  word-break: normal;
  overflow-wrap: normal;
}
.md-root .md-math {
  display: block;
  margin: 10px 0;
  padding: 13px 16px;
  border-radius: 10px;
  background: var(--md-fill);
  font-family: ${MONO};
  font-size: 13.5px;
  line-height: 1.7;
  text-align: center;
  white-space: pre-wrap;
  overflow-x: auto;
}
.md-root .md-tablewrap { margin: 10px 0; border: 1px solid var(--md-rule); border-radius: 10px; overflow-x: auto; }
.md-root .md-table { width: 100%; border-collapse: collapse; font-size: 13px; }
.md-root .md-th {
  position: static;
  padding: 9px 12px;
  background: transparent;
  border-bottom: 1px solid var(--md-rule);
  color: ${INK_2};
  font-size: 12px;
  font-weight: 600;
  white-space: nowrap;
  vertical-align: top;
}
.md-root .md-td { padding: 9px 12px; border-bottom: 1px solid var(--md-line); vertical-align: top; }
.md-root tbody > .md-tr:last-child > .md-td { border-bottom: 0; }
@media (prefers-reduced-motion: reduce) {
  .md-root .md-copy { transition: none; }
}
`;

let installed = false;

/**
 * Puts the stylesheet into the page's head: reuses a `style[data-md]` that is
 * already there (replacing its text when it differs), else adds one. Runs at
 * most once per page load; later calls do nothing.
 */
export function installMarkdownStylesheet(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  try {
    let element = document.querySelector("style[data-md]");
    if (element === null) {
      element = document.createElement("style");
      element.setAttribute("data-md", "");
      (document.head ?? document.documentElement).appendChild(element);
    }
    if (element.textContent !== MARKDOWN_CSS) element.textContent = MARKDOWN_CSS;
  } catch {
    // Without its stylesheet the content still reads as plain text.
  }
}

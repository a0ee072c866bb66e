/**
 * Plain-text approximation of TeX formulas. There is no formula engine in the
 * page: a formula is rewritten into readable text with Unicode symbols and
 * sub- and superscript characters where they exist.
 *
 * Every pattern here is linear: no regular expression has two adjacent
 * quantifiers that can match the same character, and the steps that would
 * need one (blanks around "&", sub- and superscripts) are written by hand.
 */

/** Commands shown as one character. Any other command shows its bare name. */
export const TEX_SYMBOLS: ReadonlyMap<string, string> = new Map(
  Object.entries({
  alpha: "α",
  beta: "β",
  gamma: "γ",
  delta: "δ",
  epsilon: "ε",
  varepsilon: "ε",
  zeta: "ζ",
  eta: "η",
  theta: "θ",
  kappa: "κ",
  lambda: "λ",
  mu: "μ",
  nu: "ν",
  xi: "ξ",
  rho: "ρ",
  sigma: "σ",
  tau: "τ",
  phi: "φ",
  varphi: "φ",
  chi: "χ",
  psi: "ψ",
  omega: "ω",
  Delta: "Δ",
  Gamma: "Γ",
  Lambda: "Λ",
  Sigma: "Σ",
  Omega: "Ω",
  Phi: "Φ",
  Theta: "Θ",
  Pi: "Π",
  pi: "π",
  times: "×",
  cdot: "·",
  div: "÷",
  pm: "±",
  mp: "∓",
  ast: "∗",
  star: "⋆",
  leq: "≤",
  le: "≤",
  geq: "≥",
  ge: "≥",
  neq: "≠",
  ne: "≠",
  equiv: "≡",
  approx: "≈",
  sim: "∼",
  propto: "∝",
  infty: "∞",
  sum: "∑",
  prod: "∏",
  int: "∫",
  partial: "∂",
  nabla: "∇",
  in: "∈",
  notin: "∉",
  subset: "⊂",
  subseteq: "⊆",
  cup: "∪",
  cap: "∩",
  emptyset: "∅",
  forall: "∀",
  exists: "∃",
  land: "∧",
  lor: "∨",
  neg: "¬",
  rightarrow: "→",
  to: "→",
  leftarrow: "←",
  Rightarrow: "⇒",
  Leftarrow: "⇐",
  leftrightarrow: "↔",
  mid: "|",
  ll: "≪",
  gg: "≫",
  ldots: "…",
  dots: "…",
  cdots: "⋯",
  prime: "′",
  circ: "∘",
  perp: "⊥",
  angle: "∠",
  hbar: "ℏ",
  }),
);

const SUPERSCRIPTS: ReadonlyMap<string, string> = new Map(
  Object.entries({
  "0": "⁰",
  "1": "¹",
  "2": "²",
  "3": "³",
  "4": "⁴",
  "5": "⁵",
  "6": "⁶",
  "7": "⁷",
  "8": "⁸",
  "9": "⁹",
  "+": "⁺",
  "-": "⁻",
  "=": "⁼",
  "(": "⁽",
  ")": "⁾",
  n: "ⁿ",
  i: "ⁱ",
  T: "ᵀ",
  t: "ᵗ",
  }),
);

const SUBSCRIPTS: ReadonlyMap<string, string> = new Map(
  Object.entries({
  "0": "₀",
  "1": "₁",
  "2": "₂",
  "3": "₃",
  "4": "₄",
  "5": "₅",
  "6": "₆",
  "7": "₇",
  "8": "₈",
  "9": "₉",
  "+": "₊",
  "-": "₋",
  "=": "₌",
  "(": "₍",
  ")": "₎",
  a: "ₐ",
  e: "ₑ",
  i: "ᵢ",
  j: "ⱼ",
  k: "ₖ",
  m: "ₘ",
  n: "ₙ",
  o: "ₒ",
  p: "ₚ",
  r: "ᵣ",
  s: "ₛ",
  t: "ₜ",
  u: "ᵤ",
  v: "ᵥ",
  x: "ₓ",
  }),
);

// Private-use characters that stand for escaped characters while the
// formula is rewritten, so that no later step mistakes them for syntax.
const OPEN_BRACE = "\uE000";
const CLOSE_BRACE = "\uE001";
const AMPERSAND = "\uE002";
const UNDERSCORE = "\uE003";

const FONT_COMMANDS = new Set([
  "text",
  "textrm",
  "textbf",
  "textit",
  "mathrm",
  "mathbf",
  "mathit",
  "mathcal",
  "mathsf",
  "mathbb",
  "mathfrak",
  "operatorname",
  "bm",
  "boldsymbol",
  "symbf",
]);

const ACCENT_COMMANDS = new Set(["hat", "widehat", "bar", "overline", "vec", "tilde"]);

/** The script map of "_" or "^". */
function scriptMap(mark: string): ReadonlyMap<string, string> {
  return mark === "^" ? SUPERSCRIPTS : SUBSCRIPTS;
}

/** `text` in script characters, or null when one of its characters has none. */
function toScript(mark: string, text: string): string | null {
  const map = scriptMap(mark);
  let out = "";
  for (const ch of text) {
    const mapped = map.get(ch);
    if (mapped === undefined) return null;
    out += mapped;
  }
  return out;
}

function isBlank(code: number): boolean {
  return code === 0x20 || code === 0x09;
}

/** Replaces each "&" and the blanks on either side of it by two blanks. */
function alignAmpersands(text: string): string {
  if (!text.includes("&")) return text;
  const parts = text.split("&");
  return parts
    .map((part, k) => {
      let from = 0;
      let to = part.length;
      if (k > 0) while (from < to && isBlank(part.charCodeAt(from))) from++;
      if (k < parts.length - 1) while (to > from && isBlank(part.charCodeAt(to - 1))) to--;
      return part.slice(from, to);
    })
    .join("  ");
}

/** The longest unbracketed script, and the longest bracketed one (without its parentheses). */
const MAX_RUN = 6;
const MAX_GROUP = 12;

function isAsciiAlnum(code: number): boolean {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

/**
 * "_" or "^" followed by up to six letters or digits, or by one to twelve
 * characters in parentheses, becomes script characters when every character
 * has one. Written as one forward scan: where a group cannot be converted,
 * only its mark is passed over, so scripts inside it still get their turn.
 */
function applyScripts(text: string): string {
  let out = "";
  let copied = 0;
  let i = 0;
  while (i < text.length) {
    const mark = text[i];
    if (mark !== "_" && mark !== "^") {
      i++;
      continue;
    }
    let group: string | null = null;
    let end = i + 1;
    if (text[i + 1] === "(") {
      // Only the next thirteen characters are looked at, so a long run of
      // unclosed groups costs no more than its length.
      let close = i + 2;
      const limit = Math.min(text.length, i + 2 + MAX_GROUP + 1);
      while (close < limit && text[close] !== ")" && text[close] !== "(") close++;
      if (close < limit && text[close] === ")" && close > i + 2) {
        group = text.slice(i + 1, close + 1);
        end = close + 1;
      }
    } else {
      while (end < text.length && end - i <= MAX_RUN && isAsciiAlnum(text.charCodeAt(end))) end++;
      if (end > i + 1) group = text.slice(i + 1, end);
    }
    const converted = group === null ? null : toScript(mark, group);
    if (converted === null) {
      i++;
      continue;
    }
    out += text.slice(copied, i) + converted;
    copied = end;
    i = end;
  }
  return copied === 0 ? text : out + text.slice(copied);
}

/** Parentheses around one side of a fraction when it is more than one term. */
function fractionSide(side: string): string {
  const trimmed = side.trim();
  return /[+\-/\s]/.test(trimmed) ? `(${trimmed})` : trimmed;
}

/** Characters that make a script argument more than one term. */
const MULTI_TERM = /[+\-*/=,\s]/;

/**
 * A braced sub- or superscript: "_" or "^" and its argument, in parentheses
 * when it is more than one term, converted at once to script characters when
 * every character has one (the braces still tell where it ends), else kept
 * with its mark for the later steps. A leading sign alone does not need the
 * parentheses once the script characters show where the argument ends:
 * "^{-1}" is "⁻¹", while "^{-x}" stays "^(-x)".
 */
function bracedScript(mark: string, argument: string): string {
  const convertible = argument.length > 0 && !argument.includes("\\");
  const signed = argument.startsWith("-") || argument.startsWith("+");
  if (convertible && signed && !MULTI_TERM.test(argument.slice(1))) {
    const converted = toScript(mark, argument);
    if (converted !== null) return converted;
  }
  const shown = MULTI_TERM.test(argument) ? `(${argument})` : argument;
  if (convertible) {
    const converted = toScript(mark, shown);
    if (converted !== null) return converted;
  }
  return mark + shown;
}

/** One pass over the commands that take braced arguments; inner ones go first. */
function unwrapArguments(text: string): string {
  return text
    .replace(/\\([A-Za-z]+)\{([^{}]*)\}/g, (whole, name: string, argument: string) => {
      if (FONT_COMMANDS.has(name) || ACCENT_COMMANDS.has(name)) return argument;
      if (name === "sqrt") return `√(${argument})`;
      return whole;
    })
    .replace(/\\[dt]?frac\{([^{}]*)\}\{([^{}]*)\}/g, (_whole, top: string, bottom: string) => {
      return `${fractionSide(top)}/${fractionSide(bottom)}`;
    })
    .replace(/([_^])\{([^{}]*)\}/g, (_whole, mark: string, argument: string) => bracedScript(mark, argument));
}

/** The plain-text approximation of a TeX formula. */
export function texToText(source: string): string {
  let text = String(source).replace(/[\uE000-\uE003]/g, "").trim();

  // Environments and row breaks become line breaks; an array's column
  // layout ("{cc}") goes with its opening.
  text = text
    .replace(/\\begin\{(?:array|tabular)\}\{[^{}]*\}/g, "\n")
    .replace(/\\(?:begin|end)\{[^{}]*\}/g, "\n")
    .replace(/\\\\/g, "\n");

  // Literal braces, ampersands and underscores keep their meaning as text.
  text = text
    .replace(/\\\{/g, OPEN_BRACE)
    .replace(/\\\}/g, CLOSE_BRACE)
    .replace(/\\&/g, AMPERSAND)
    .replace(/\\_/g, UNDERSCORE);

  text = text
    .replace(/\\([%$#])/g, "$1")
    .replace(/\\(?:left|right)\./g, "")
    .replace(/\\(?:left|right|displaystyle|limits|nolimits|nonumber)(?![A-Za-z])/g, "")
    .replace(/\\[,;:! ]/g, " ")
    .replace(/\\q?quad(?![A-Za-z])/g, "   ");

  for (let pass = 0; pass < 3; pass++) text = unwrapArguments(text);

  text = text
    .replace(/\\([A-Za-z]+)/g, (_whole, name: string) => TEX_SYMBOLS.get(name) ?? name)
    .replace(/[{}]/g, "")
    .replaceAll(OPEN_BRACE, "{")
    .replaceAll(CLOSE_BRACE, "}");

  text = alignAmpersands(text).replaceAll(AMPERSAND, "&").replace(/[ \t]{3,}/g, "  ");
  text = applyScripts(text).replaceAll(UNDERSCORE, "_");

  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line.length > 0)
    .join("\n");
}

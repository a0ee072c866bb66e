/**
 * Block parsing: a reply's text into a list of blocks. Pure functions, no
 * React. Every line is classified by hand-written scans that stop at the
 * first character that cannot belong to the form, quotes and lists nest only
 * to a bounded depth, and every step consumes at least one line, so parsing
 * never stalls and costs time linear in the text's length.
 */

export type Alignment = "left" | "center" | "right";

export interface ListItem {
  readonly text: string;
  readonly children: readonly Block[];
}

export type Block =
  | { readonly kind: "heading"; readonly level: number; readonly text: string }
  | { readonly kind: "paragraph"; readonly text: string }
  | { readonly kind: "code"; readonly language: string; readonly code: string }
  | { readonly kind: "math"; readonly source: string }
  | { readonly kind: "rule" }
  | { readonly kind: "quote"; readonly blocks: readonly Block[] }
  | {
      readonly kind: "list";
      readonly ordered: boolean;
      readonly start: number;
      readonly items: readonly ListItem[];
    }
  | {
      readonly kind: "table";
      readonly head: readonly string[];
      readonly alignments: readonly Alignment[];
      readonly rows: readonly (readonly string[])[];
    };

/**
 * Quotes and lists nest at most this deep. A deeper quote shows its lines as
 * a paragraph; a deeper list item joins the deepest list.
 */
export const MAX_NESTING = 12;

// ---------------------------------------------------------------- lines

function isBlankChar(ch: string | undefined): boolean {
  return ch === " " || ch === "\t";
}

function isBlankLine(line: string): boolean {
  return line.trim() === "";
}

/** Position after at most three leading spaces. */
function afterSmallIndent(line: string): number {
  let i = 0;
  while (i < 3 && line[i] === " ") i++;
  return i;
}

/** Count of leading blanks and tabs, in characters. */
function leadingBlanks(line: string): number {
  let i = 0;
  while (isBlankChar(line[i])) i++;
  return i;
}

/** Width of the leading blanks and tabs in columns, a tab reaching the next multiple of four. */
function indentWidth(line: string): number {
  let width = 0;
  for (let i = 0; isBlankChar(line[i]); i++) width = line[i] === "\t" ? width + 4 - (width % 4) : width + 1;
  return width;
}

function isDigit(ch: string | undefined): boolean {
  return ch !== undefined && ch >= "0" && ch <= "9";
}

function isLanguageChar(ch: string): boolean {
  return /[A-Za-z0-9_+#.-]/.test(ch);
}

/** End of a run of three or more backticks or tildes starting at `from`, or -1. */
function fenceRunEnd(line: string, from: number): number {
  const mark = line[from];
  if (mark !== "`" && mark !== "~") return -1;
  let i = from;
  while (line[i] === mark) i++;
  return i - from >= 3 ? i : -1;
}

interface FenceOpening {
  /** Leading blanks and tabs of the opening line, removed from each code line. */
  readonly strip: number;
  readonly width: number;
  readonly language: string;
}

function fenceOpening(line: string): FenceOpening | null {
  const strip = leadingBlanks(line);
  let i = fenceRunEnd(line, strip);
  if (i === -1) return null;
  while (isBlankChar(line[i])) i++;
  const wordStart = i;
  while (i < line.length && isLanguageChar(line[i] ?? "")) i++;
  const language = line.slice(wordStart, i);
  while (isBlankChar(line[i])) i++;
  if (i !== line.length) return null;
  return { strip, width: indentWidth(line), language };
}

function isFenceClosing(line: string): boolean {
  let i = fenceRunEnd(line, leadingBlanks(line));
  if (i === -1) return false;
  while (isBlankChar(line[i])) i++;
  return i === line.length;
}

interface FormulaOpening {
  /** The closing mark: "\]" for "\[", "$$" for "$$". */
  readonly close: string;
  /** Where the formula's source starts on the line. */
  readonly from: number;
}

/**
 * "\[" or "$$" after at most three spaces from `at`. A formula that closes
 * on the same line with nothing but blanks inside ("$$$$") is no formula: the
 * line is text, so a long run of "$" cannot make thousands of empty blocks.
 */
function formulaOpening(line: string, at = 0): FormulaOpening | null {
  let i = at;
  while (i < at + 3 && line[i] === " ") i++;
  const close = line.startsWith("\\[", i) ? "\\]" : line.startsWith("$$", i) ? "$$" : null;
  if (close === null) return null;
  const from = i + 2;
  const end = line.indexOf(close, from);
  if (end !== -1 && line.slice(from, end).trim() === "") return null;
  return { close, from };
}

function isRule(line: string): boolean {
  let i = afterSmallIndent(line);
  const mark = line[i];
  if (mark !== "-" && mark !== "*" && mark !== "_") return false;
  let count = 0;
  for (; i < line.length; i++) {
    const ch = line[i];
    if (ch === mark) count++;
    else if (!isBlankChar(ch)) return false;
  }
  return count >= 3;
}

function heading(line: string): { level: number; text: string } | null {
  const start = afterSmallIndent(line);
  let i = start;
  while (line[i] === "#" && i - start < 7) i++;
  const level = i - start;
  if (level < 1 || level > 6 || !isBlankChar(line[i])) return null;
  let text = line.slice(i).trim();
  // A closing run of "#" goes only when a blank separates it ("# C#" keeps its "#").
  let end = text.length;
  while (end > 0 && text[end - 1] === "#") end--;
  if (end === 0) text = "";
  else if (end < text.length && isBlankChar(text[end - 1])) text = text.slice(0, end).trim();
  return { level, text };
}

/** The rest of a quote line after ">" and one optional blank, or null. */
function quoteRest(line: string): string | null {
  const i = afterSmallIndent(line);
  if (line[i] !== ">") return null;
  return line.slice(isBlankChar(line[i + 1]) ? i + 2 : i + 1);
}

interface ItemLine {
  readonly indent: number;
  readonly ordered: boolean;
  readonly number: number;
  readonly text: string;
}

function listItem(line: string): ItemLine | null {
  let i = leadingBlanks(line);
  const indent = indentWidth(line);
  const mark = line[i];
  let ordered = false;
  let number = 1;
  if (mark === "-" || mark === "*" || mark === "+") {
    i++;
  } else {
    const digits = i;
    while (isDigit(line[i]) && i - digits < 10) i++;
    const count = i - digits;
    if (count < 1 || count > 9 || (line[i] !== "." && line[i] !== ")")) return null;
    ordered = true;
    number = Number(line.slice(digits, i));
    i++;
  }
  if (!isBlankChar(line[i])) return null;
  return { indent, ordered, number, text: line.slice(i).trim() };
}

/** Splits a table line into trimmed cells; "\|" is a literal "|". */
export function splitCells(line: string): string[] {
  let body = line.trim();
  if (body.startsWith("|")) body = body.slice(1);
  if (body.endsWith("|") && !body.endsWith("\\|")) body = body.slice(0, -1);
  const cells: string[] = [];
  let cell = "";
  let from = 0;
  for (let i = 0; i < body.length; i++) {
    const ch = body[i];
    if (ch === "\\" && body[i + 1] === "|") {
      cell += body.slice(from, i) + "|";
      i++;
      from = i + 1;
    } else if (ch === "|") {
      cells.push((cell + body.slice(from, i)).trim());
      cell = "";
      from = i + 1;
    }
  }
  cells.push((cell + body.slice(from)).trim());
  return cells;
}

function delimiterAlignment(cell: string, first: boolean): Alignment | null {
  let i = 0;
  let end = cell.length;
  const left = cell[0] === ":";
  const right = end > 1 && cell[end - 1] === ":";
  if (left) i++;
  if (right) end--;
  const dashes = end - i;
  if (dashes < (first ? 2 : 1)) return null;
  for (; i < end; i++) if (cell[i] !== "-") return null;
  return left && right ? "center" : right ? "right" : "left";
}

/**
 * The alignments of a delimiter row, or null. The row must hold a "|": a line
 * of dashes alone is a rule, also under a line that happens to contain "|".
 */
function delimiterRow(line: string | undefined): Alignment[] | null {
  if (line === undefined || !line.includes("|")) return null;
  const cells = splitCells(line);
  const alignments: Alignment[] = [];
  for (let k = 0; k < cells.length; k++) {
    const alignment = delimiterAlignment(cells[k] ?? "", k === 0);
    if (alignment === null) return null;
    alignments.push(alignment);
  }
  return alignments;
}

function startsTable(lines: readonly string[], i: number): boolean {
  return (lines[i] ?? "").includes("|") && delimiterRow(lines[i + 1]) !== null;
}

/** Whether line `i` starts a block other than a paragraph. */
function startsBlock(lines: readonly string[], i: number): boolean {
  const line = lines[i] ?? "";
  return (
    fenceOpening(line) !== null ||
    heading(line) !== null ||
    isRule(line) ||
    quoteRest(line) !== null ||
    listItem(line) !== null ||
    formulaOpening(line) !== null ||
    startsTable(lines, i)
  );
}

// ---------------------------------------------------------------- blocks

interface Parsed<T> {
  readonly value: T;
  /** Index of the first line not consumed. */
  readonly next: number;
}

function readFence(lines: readonly string[], i: number, opening: FenceOpening): Parsed<Block> {
  const code: string[] = [];
  let k = i + 1;
  while (k < lines.length && !isFenceClosing(lines[k] ?? "")) {
    const line = lines[k] ?? "";
    code.push(line.slice(Math.min(opening.strip, leadingBlanks(line))));
    k++;
  }
  const next = k < lines.length ? k + 1 : k;
  return { value: { kind: "code", language: opening.language, code: code.join("\n") }, next };
}

/**
 * The display formulas from line `i`. The text before each closing mark
 * belongs to its formula. What follows the mark on its line is not lost: when
 * it opens another formula, that one is read from the same line; else it
 * replaces the line in `lines` and `next` points at it, so it is parsed as
 * what comes after the formulas. Offsets, not copies, walk the closing line,
 * so a line of many formulas costs its length once.
 */
function readFormulas(lines: string[], i: number, first: FormulaOpening): Parsed<Block[]> {
  const formulas: Block[] = [];
  let opening: FormulaOpening | null = first;
  let k = i;
  while (opening !== null) {
    const parts: string[] = [];
    let from = opening.from;
    let close = -1;
    for (; k < lines.length; k++, from = 0) {
      const line = lines[k] ?? "";
      close = line.indexOf(opening.close, from);
      parts.push(close === -1 ? line.slice(from) : line.slice(from, close));
      if (close !== -1) break;
    }
    formulas.push({ kind: "math", source: parts.join("\n") });
    if (close === -1) return { value: formulas, next: k };
    const line = lines[k] ?? "";
    const restStart = close + opening.close.length;
    opening = formulaOpening(line, restStart);
    if (opening === null && line.slice(restStart).trim() !== "") {
      lines[k] = line.slice(restStart);
      return { value: formulas, next: k };
    }
  }
  return { value: formulas, next: k + 1 };
}

function readQuote(lines: readonly string[], i: number, depth: number): Parsed<Block> {
  const inner: string[] = [];
  let k = i;
  for (; k < lines.length; k++) {
    const rest = quoteRest(lines[k] ?? "");
    if (rest === null) break;
    inner.push(rest);
  }
  if (depth >= MAX_NESTING) {
    return { value: { kind: "quote", blocks: [{ kind: "paragraph", text: inner.join("\n") }] }, next: k };
  }
  return { value: { kind: "quote", blocks: parseLines(inner, depth + 1) }, next: k };
}

function readTable(lines: readonly string[], i: number, alignments: Alignment[]): Parsed<Block> {
  const head = splitCells(lines[i] ?? "");
  const rows: string[][] = [];
  let k = i + 2;
  for (; k < lines.length; k++) {
    const line = lines[k] ?? "";
    if (isBlankLine(line) || !line.includes("|")) break;
    rows.push(splitCells(line));
  }
  return { value: { kind: "table", head, alignments, rows }, next: k };
}

interface MutableItem {
  text: string;
  children: Block[];
}

function readList(lines: string[], i: number, depth: number): Parsed<Block> {
  const first = listItem(lines[i] ?? "");
  if (first === null) return readParagraph(lines, i);
  const indent = first.indent;
  const ordered = first.ordered;
  const items: MutableItem[] = [];
  const nests = depth < MAX_NESTING;
  let k = i;
  while (k < lines.length) {
    const line = lines[k] ?? "";
    const last = items[items.length - 1];
    if (isBlankLine(line)) {
      const after = lines[k + 1];
      if (after === undefined) break;
      const fence = fenceOpening(after);
      if (listItem(after) === null && (fence === null || fence.width < indent + 2)) break;
      k++;
      continue;
    }
    const fence = fenceOpening(line);
    if (fence !== null) {
      if (last === undefined || fence.width < indent + 2) break;
      const block = readFence(lines, k, fence);
      last.children.push(block.value);
      k = block.next;
      continue;
    }
    if (isRule(line) || heading(line) !== null) break;
    const item = listItem(line);
    if (item === null) {
      if (last === undefined) break;
      const text = line.trim();
      const child = last.children[last.children.length - 1];
      if (child !== undefined && child.kind === "paragraph") {
        last.children[last.children.length - 1] = { kind: "paragraph", text: `${child.text}\n${text}` };
      } else if (child !== undefined) {
        last.children.push({ kind: "paragraph", text });
      } else {
        last.text = `${last.text}\n${text}`;
      }
      k++;
      continue;
    }
    if (last !== undefined && nests && item.indent >= indent + 2) {
      const nested = readList(lines, k, depth + 1);
      last.children.push(nested.value);
      k = nested.next;
      continue;
    }
    if (item.indent < indent || item.ordered !== ordered) break;
    items.push({ text: item.text, children: [] });
    k++;
  }
  return {
    value: { kind: "list", ordered, start: ordered ? first.number : 1, items },
    next: Math.max(k, i + 1),
  };
}

function readParagraph(lines: readonly string[], i: number): Parsed<Block> {
  const text: string[] = [(lines[i] ?? "").trim()];
  let k = i + 1;
  while (k < lines.length && !isBlankLine(lines[k] ?? "") && !startsBlock(lines, k)) {
    text.push((lines[k] ?? "").trim());
    k++;
  }
  return { value: { kind: "paragraph", text: text.join("\n") }, next: k };
}

/** Parses `lines` (which it may rewrite: see `readFormulas`) into blocks. */
function parseLines(lines: string[], depth: number): Block[] {
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i] ?? "";
    if (isBlankLine(line)) {
      i++;
      continue;
    }
    let parsed: Parsed<Block | Block[]>;
    const fence = fenceOpening(line);
    const formula = fence === null ? formulaOpening(line) : null;
    const title = heading(line);
    const alignments = startsTable(lines, i) ? delimiterRow(lines[i + 1]) : null;
    if (fence !== null) parsed = readFence(lines, i, fence);
    else if (formula !== null) parsed = readFormulas(lines, i, formula);
    else if (isRule(line)) parsed = { value: { kind: "rule" }, next: i + 1 };
    else if (title !== null) parsed = { value: { kind: "heading", ...title }, next: i + 1 };
    else if (quoteRest(line) !== null) parsed = readQuote(lines, i, depth);
    else if (alignments !== null) parsed = readTable(lines, i, alignments);
    else if (listItem(line) !== null) parsed = readList(lines, i, depth + 1);
    else parsed = readParagraph(lines, i);
    if (Array.isArray(parsed.value)) for (const block of parsed.value) blocks.push(block);
    else blocks.push(parsed.value);
    i = parsed.next;
  }
  return blocks;
}

/** The blocks of a text, in order. Never throws; linear in the text's length. */
export function parseMarkdown(text: string): Block[] {
  const source = typeof text === "string" ? text : "";
  return parseLines(source.replace(/\r\n?/g, "\n").split("\n"), 0);
}

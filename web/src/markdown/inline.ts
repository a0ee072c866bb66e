/**
 * Inline parsing: the text of one block into a small tree of inline nodes.
 *
 * One scan from left to right. At each position the forms are tried in a
 * fixed order of preference; a form needs its closing mark, which is found
 * through a `Seeker` that remembers its last answer, so each search costs
 * nothing until the scan passes the mark it found. Failed forms cost O(1) and
 * the scan moves on one character; a matched form moves the scan past its
 * end. The inside of bold, italic and link text is parsed again, but only to
 * a bounded depth, so the whole parse is linear in the text's length.
 */

export type Inline =
  | { readonly kind: "text"; readonly text: string }
  | { readonly kind: "break" }
  | { readonly kind: "code"; readonly text: string }
  | { readonly kind: "tex"; readonly source: string }
  | { readonly kind: "math"; readonly source: string }
  | { readonly kind: "bold"; readonly children: readonly Inline[] }
  | { readonly kind: "italic"; readonly children: readonly Inline[] }
  | { readonly kind: "link"; readonly href: string; readonly children: readonly Inline[] };

/** Nesting of bold, italic and link text beyond this shows as plain text. */
export const MAX_INLINE_DEPTH = 8;

/** Characters that a backslash turns into themselves. */
const ESCAPABLE = new Set("\\`*_{}[]()#+-.!>~|$");

/** Where a bare address ends (the character itself is not part of it). */
const ADDRESS_STOPS = new Set("<>()[]\"'，。；！？");

/** Sentence punctuation that a bare address does not end with. */
const ADDRESS_TRAILERS = new Set(".,;:!?");

function isSpace(ch: string | undefined): boolean {
  return ch !== undefined && /\s/.test(ch);
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;

/** The code point that ends just before `index`, as a string. */
function charBefore(text: string, index: number): string {
  if (index <= 0) return "";
  const low = text.charCodeAt(index - 1);
  if (low >= 0xdc00 && low <= 0xdfff && index >= 2) {
    const high = text.charCodeAt(index - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(index - 2, index);
  }
  return text[index - 1] ?? "";
}

/** Whether an "_" at `index` sits inside a word (letters, digits, "_", CJK ideographs). */
function isInsideWord(text: string, index: number): boolean {
  const before = charBefore(text, index);
  if (before === "") return false;
  const code = before.codePointAt(0) ?? 0;
  return WORD_CHAR.test(before) || (code >= 0x4e00 && code <= 0x9fa5);
}

/** Whether `text` starts with "http://" or "https://", letters of either case. */
export function isWebAddress(text: string): boolean {
  const head = text.slice(0, 8).toLowerCase();
  return (head.startsWith("http://") && text.length > 7) || (head.startsWith("https://") && text.length > 8);
}

/**
 * Finds the first position at or after a given one where a test holds.
 * Answers are remembered: a question whose start lies between the last start
 * and the last answer gets the same answer without a scan, and a start before
 * the last one only checks the gap between them. The scan of a text goes from
 * left to right and only steps back into text it is about to parse (the
 * inside of a form it has just matched), so each character is looked at a
 * bounded number of times.
 */
class Seeker {
  private from = -1;
  private found = -1;

  constructor(
    private readonly text: string,
    private readonly test: (text: string, index: number) => boolean,
    private readonly scan: (text: string, from: number) => number,
  ) {}

  next(from: number): number {
    if (this.from >= 0 && from < this.from) {
      for (let k = from; k < this.from; k++) {
        if (this.test(this.text, k)) {
          this.from = from;
          this.found = k;
          return k;
        }
      }
      this.from = from;
      return this.found;
    }
    if (this.from >= 0 && (this.found === -1 || from <= this.found)) return this.found;
    this.from = from;
    this.found = this.scan(this.text, from);
    return this.found;
  }
}

function substringSeeker(text: string, token: string): Seeker {
  return new Seeker(
    text,
    (t, k) => t.startsWith(token, k),
    (t, from) => t.indexOf(token, from),
  );
}

function predicateSeeker(text: string, test: (text: string, index: number) => boolean): Seeker {
  return new Seeker(text, test, (t, from) => {
    for (let k = from; k < t.length; k++) if (test(t, k)) return k;
    return -1;
  });
}

/** A "**" or "__" that closes: the last two marks of a run. */
function doubleCloser(mark: string) {
  return (t: string, k: number) => t[k] === mark && t[k + 1] === mark && t[k + 2] !== mark;
}

/** A "*" or "_" that closes: a single mark, not part of a run. */
function singleCloser(mark: string) {
  return (t: string, k: number) => t[k] === mark && t[k - 1] !== mark && t[k + 1] !== mark;
}

/** The searches of one text, made once and shared by every nested range. */
class Scanner {
  readonly backtick: Seeker;
  readonly lineFeed: Seeker;
  readonly texClose: Seeker;
  readonly displayClose: Seeker;
  readonly dollars: Seeker;
  readonly openBracket: Seeker;
  readonly closeBracket: Seeker;
  readonly openParen: Seeker;
  readonly closeParen: Seeker;
  readonly emphasis: Readonly<Record<"*" | "_", { triple: Seeker; double: Seeker; single: Seeker }>>;

  constructor(readonly text: string) {
    this.backtick = substringSeeker(text, "`");
    this.lineFeed = substringSeeker(text, "\n");
    this.texClose = substringSeeker(text, "\\)");
    this.displayClose = substringSeeker(text, "\\]");
    this.dollars = substringSeeker(text, "$$");
    this.openBracket = substringSeeker(text, "[");
    this.closeBracket = substringSeeker(text, "]");
    this.openParen = substringSeeker(text, "(");
    this.closeParen = substringSeeker(text, ")");
    const marks = (mark: "*" | "_") => ({
      triple: substringSeeker(text, mark.repeat(3)),
      double: predicateSeeker(text, doubleCloser(mark)),
      single: predicateSeeker(text, singleCloser(mark)),
    });
    this.emphasis = { "*": marks("*"), "_": marks("_") };
  }

  /** `seeker`'s next position from `from` when the found mark ends by `end`, else -1. */
  within(seeker: Seeker, from: number, length: number, end: number): number {
    const at = seeker.next(from);
    return at !== -1 && at + length <= end ? at : -1;
  }
}

/** A form found at the scan position: what it shows and where the scan goes on. */
interface Match {
  readonly end: number;
  /** Nodes to show; text left as plain text when absent. */
  readonly nodes?: readonly Inline[];
  /** Plain text to show instead of the form's source. */
  readonly literal?: string;
}

interface Range {
  readonly start: number;
  readonly end: number;
  readonly depth: number;
  /** Inside link text: no further links or bare addresses. */
  readonly inLink: boolean;
}

/** Adds text to `out`, turning each line feed into a break. */
function pushText(out: Inline[], text: string): void {
  let from = 0;
  for (;;) {
    const feed = text.indexOf("\n", from);
    const piece = feed === -1 ? text.slice(from) : text.slice(from, feed);
    if (piece.length > 0) out.push({ kind: "text", text: piece });
    if (feed === -1) return;
    out.push({ kind: "break" });
    from = feed + 1;
  }
}

function codeAt(sc: Scanner, i: number, range: Range): Match | null {
  const close = sc.within(sc.backtick, i + 1, 1, range.end);
  if (close === -1 || close === i + 1) return null;
  const feed = sc.lineFeed.next(i + 1);
  if (feed !== -1 && feed < close) return null;
  return { end: close + 1, nodes: [{ kind: "code", text: sc.text.slice(i + 1, close) }] };
}

function backslashAt(sc: Scanner, i: number, range: Range): Match | null {
  const s = sc.text;
  const next = s[i + 1];
  if (next === "(") {
    const close = sc.within(sc.texClose, i + 2, 2, range.end);
    if (close > i + 2) return { end: close + 2, nodes: [{ kind: "tex", source: s.slice(i + 2, close) }] };
  } else if (next === "[") {
    const close = sc.within(sc.displayClose, i + 2, 2, range.end);
    if (close > i + 2) return { end: close + 2, nodes: [{ kind: "math", source: s.slice(i + 2, close) }] };
  }
  if (next !== undefined && i + 1 < range.end && ESCAPABLE.has(next)) return { end: i + 2, literal: next };
  return null;
}

function dollarsAt(sc: Scanner, i: number, range: Range): Match | null {
  if (sc.text[i + 1] !== "$") return null;
  const close = sc.within(sc.dollars, i + 2, 2, range.end);
  if (close <= i + 2) return null;
  return { end: close + 2, nodes: [{ kind: "math", source: sc.text.slice(i + 2, close) }] };
}

/** Whether `ch` may be the first character inside an emphasis of `mark`. */
function opensWith(ch: string | undefined, mark: string): boolean {
  return ch !== undefined && ch !== mark && !isSpace(ch);
}

function emphasisAt(sc: Scanner, i: number, range: Range, mark: "*" | "_"): Match | null {
  const s = sc.text;
  const seekers = sc.emphasis[mark];
  const found = (end: number, wrap: (inner: Inline[]) => Inline, innerStart: number, innerEnd: number): Match => {
    // An "_" form inside a word (snake_case, 一_二_三) stays plain text as a whole.
    if (mark === "_" && isInsideWord(s, i)) return { end, literal: s.slice(i, end) };
    return { end, nodes: [wrap(parseRange(sc, { ...range, start: innerStart, end: innerEnd, depth: range.depth + 1 }))] };
  };
  if (s[i + 1] === mark && s[i + 2] === mark && opensWith(s[i + 3], mark)) {
    const close = sc.within(seekers.triple, i + 4, 3, range.end);
    if (close !== -1) {
      return found(close + 3, (inner) => ({ kind: "bold", children: [{ kind: "italic", children: inner }] }), i + 3, close);
    }
  }
  if (s[i + 1] === mark && opensWith(s[i + 2], mark)) {
    const close = closerWithin(sc, seekers.double, i + 3, range.end, 2, mark);
    if (close !== -1) return found(close + 2, (inner) => ({ kind: "bold", children: inner }), i + 2, close);
  }
  if (opensWith(s[i + 1], mark)) {
    const close = closerWithin(sc, seekers.single, i + 2, range.end, 1, mark);
    if (close !== -1) return found(close + 1, (inner) => ({ kind: "italic", children: inner }), i + 1, close);
  }
  return null;
}

/**
 * The closing mark of `length` marks for an opener, within the range. The
 * seeker judges a mark by its neighbours in the whole text; at the range's end
 * the neighbour beyond it does not count, so the last marks of the range may
 * close even where the whole text has one more mark after them
 * ("**bold *it***": the inner "*it*").
 */
function closerWithin(sc: Scanner, seeker: Seeker, from: number, end: number, length: number, mark: string): number {
  const close = sc.within(seeker, from, length, end);
  if (close !== -1) return close;
  const last = end - length;
  // A single mark must stand alone; a double one may end a longer run.
  if (last < from || (length === 1 && sc.text[last - 1] === mark)) return -1;
  for (let k = last; k < end; k++) if (sc.text[k] !== mark) return -1;
  return last;
}

/** The address of a link's parenthesis, with an optional title in double quotes; null when malformed. */
function linkAddress(inside: string): string | null {
  const body = inside.trim();
  let cut = 0;
  while (cut < body.length && !isSpace(body[cut])) cut++;
  const address = body.slice(0, cut);
  const title = body.slice(cut).trim();
  if (address.length === 0) return null;
  if (title.length > 0 && !(title.length >= 2 && title.startsWith('"') && title.endsWith('"'))) return null;
  if (title.length > 0 && title.slice(1, -1).includes('"')) return null;
  return address;
}

function linkAt(sc: Scanner, i: number, range: Range): Match | null {
  const s = sc.text;
  const close = sc.within(sc.closeBracket, i + 1, 1, range.end);
  if (close === -1 || s[close + 1] !== "(") return null;
  const inner = sc.openBracket.next(i + 1);
  if (inner !== -1 && inner < close) return null;
  const paren = sc.within(sc.closeParen, close + 2, 1, range.end);
  if (paren === -1) return null;
  // An address with parentheses in it is not recognised: the whole form up to
  // its first ")" stays plain text, so no part of the address becomes a link.
  const open = sc.openParen.next(close + 2);
  if (open !== -1 && open < paren) return { end: paren + 1, literal: s.slice(i, paren + 1) };
  const feed = sc.lineFeed.next(close + 2);
  if (feed !== -1 && feed < paren) return null;
  const address = linkAddress(s.slice(close + 2, paren));
  if (address === null) return null;
  const label = s.slice(i + 1, close);
  const text = (): Inline[] =>
    parseRange(sc, { start: i + 1, end: close, depth: range.depth + 1, inLink: true });
  if (!isWebAddress(address)) return { end: paren + 1, nodes: text() };
  const children: Inline[] = label.trim() === "" ? [{ kind: "text", text: address }] : text();
  return { end: paren + 1, nodes: [{ kind: "link", href: address, children }] };
}

function bareAddressAt(sc: Scanner, i: number, range: Range): Match | null {
  const s = sc.text;
  const head = s.slice(i, i + 8).toLowerCase();
  const scheme = head.startsWith("https://") ? 8 : head.startsWith("http://") ? 7 : 0;
  if (scheme === 0) return null;
  let end = i + scheme;
  while (end < range.end && !isSpace(s[end]) && !ADDRESS_STOPS.has(s[end] ?? "")) end++;
  while (end > i + scheme && ADDRESS_TRAILERS.has(s[end - 1] ?? "")) end--;
  if (end === i + scheme) return null;
  const href = s.slice(i, end);
  return { end, nodes: [{ kind: "link", href, children: [{ kind: "text", text: href }] }] };
}

function formAt(sc: Scanner, i: number, range: Range): Match | null {
  switch (sc.text[i]) {
    case "`":
      return codeAt(sc, i, range);
    case "\\":
      return backslashAt(sc, i, range);
    case "$":
      return dollarsAt(sc, i, range);
    case "*":
      return emphasisAt(sc, i, range, "*");
    case "_":
      return emphasisAt(sc, i, range, "_");
    case "[":
      return range.inLink ? null : linkAt(sc, i, range);
    case "h":
    case "H":
      return range.inLink ? null : bareAddressAt(sc, i, range);
    default:
      return null;
  }
}

function parseRange(sc: Scanner, range: Range): Inline[] {
  const s = sc.text;
  const out: Inline[] = [];
  if (range.depth > MAX_INLINE_DEPTH) {
    pushText(out, s.slice(range.start, range.end));
    return out;
  }
  let pending = "";
  let textStart = range.start;
  let i = range.start;
  while (i < range.end) {
    const match = formAt(sc, i, range);
    if (match === null) {
      i++;
      continue;
    }
    pending += s.slice(textStart, i);
    if (match.nodes !== undefined) {
      pushText(out, pending);
      pending = "";
      for (const node of match.nodes) out.push(node);
    } else {
      pending += match.literal ?? "";
    }
    i = match.end;
    textStart = i;
  }
  pushText(out, pending + s.slice(textStart, range.end));
  return out;
}

/** The inline content of one block's text. Never throws; linear in the text's length. */
export function parseInline(text: string): Inline[] {
  const source = typeof text === "string" ? text : "";
  return parseRange(new Scanner(source), { start: 0, end: source.length, depth: 0, inLink: false });
}

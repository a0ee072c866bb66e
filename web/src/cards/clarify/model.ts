import type { Card } from "../../projects/model";
import { asFiniteNumber, asObject, nonEmptyText, toText } from "../../values";
import { cardTitle } from "../definition";

/** At most this many rounds of questions. */
export const MAX_ROUNDS = 3;
/** At most this many questions a round. */
export const MAX_QUESTIONS = 4;

export const CLARIFY_AGENT = "intent_clarifier";

export const CLARIFY_NAME = "澄清问答";

/** The text that names the card in the chat. */
export const CLARIFY_ANNOUNCEMENT = cardTitle("clarify_qa", CLARIFY_NAME);

export type QuestionKind = "single" | "multi" | "text" | "number";

export interface Question {
  /** Unique within its round. */
  readonly qid: string;
  readonly text: string;
  readonly kind: QuestionKind;
  readonly options: readonly string[];
  readonly why: string;
}

export const INTENT_FIELDS = ["research_question", "population", "exposure", "outcome", "design"] as const;

export type IntentField = (typeof INTENT_FIELDS)[number];

export type IntentDraft = Readonly<Record<IntentField, string>>;

export const INTENT_LABELS: Readonly<Record<IntentField, string>> = {
  research_question: "研究问题",
  population: "人群",
  exposure: "暴露",
  outcome: "结局",
  design: "设计",
};

/** Every answer given so far, across all rounds, by qid; values as stored. */
export type Answers = Readonly<Record<string, unknown>>;

export interface ClarifyData {
  /** Rounds whose answers were submitted; the questions on show belong to round `round` + 1. */
  readonly round: number;
  readonly model: string;
  readonly questions: readonly Question[];
  readonly intent: IntentDraft | null;
  readonly answers: Answers;
  /** Skipped questions, and those left blank at submission. */
  readonly skipped: readonly string[];
  /** The model's unreadable reply, kept for display. */
  readonly raw: string;
  readonly error: string | null;
  readonly summary: string;
}

export function roundTitle(round: number): string {
  return `${CLARIFY_ANNOUNCEMENT} · 第 ${round}/${MAX_ROUNDS} 轮`;
}

export function generatingSummary(round: number): string {
  return `正在生成第 ${round} 轮问题…`;
}

export const INITIAL_DATA: Card["data"] = {
  round: 0,
  model: "",
  questions: [],
  intent: null,
  answers: {},
  skipped: [],
  raw: "",
  error: null,
  summary: generatingSummary(1),
} satisfies ClarifyData;

const KINDS: ReadonlySet<string> = new Set(["single", "multi", "number"]);

/** A qid not yet taken: the wanted one, else with "_{suffix}" appended until it is free. */
function freeQid(wanted: string, suffix: string, taken: (qid: string) => boolean): string {
  let qid = wanted;
  while (taken(qid)) qid = `${qid}_${suffix}`;
  return qid;
}

/**
 * The questions of an answer or of stored data: the first four entries only,
 * those without text dropped, unknown kinds read as text, choices with fewer
 * than two options read as text, and every qid unique within the round.
 */
export function normaliseQuestions(value: unknown, round: number): Question[] {
  if (!Array.isArray(value)) return [];
  const questions: Question[] = [];
  value.slice(0, MAX_QUESTIONS).forEach((entry: unknown, index) => {
    const n = index + 1;
    const source = asObject(entry);
    if (source === null) return;
    const text = toText(source.text).trim();
    if (text === "") return;
    const options = Array.isArray(source.options)
      ? source.options.map(toText).filter((option) => option !== "")
      : [];
    const wantedKind = toText(source.kind).trim().toLowerCase();
    let kind: QuestionKind = KINDS.has(wantedKind) ? (wantedKind as QuestionKind) : "text";
    if ((kind === "single" || kind === "multi") && options.length < 2) kind = "text";
    const wantedQid = toText(source.qid).trim() || `q${round}_${n}`;
    const qid = freeQid(wantedQid, String(n), (candidate) => questions.some((q) => q.qid === candidate));
    questions.push({ qid, text, kind, options, why: toText(source.why).trim() });
  });
  return questions;
}

/** The five-part draft; one whose five fields are all empty counts as none. */
export function normaliseIntent(value: unknown): IntentDraft | null {
  const source = asObject(value);
  if (source === null) return null;
  const draft = Object.fromEntries(INTENT_FIELDS.map((field) => [field, toText(source[field]).trim()])) as Record<
    IntentField,
    string
  >;
  return INTENT_FIELDS.every((field) => draft[field] === "") ? null : draft;
}

/**
 * Questions that reuse the qid of an earlier answer or skip get "_r{round}",
 * so that a new question never overwrites an old answer.
 */
export function renameReused(
  questions: readonly Question[],
  answers: Answers,
  skipped: readonly string[],
  round: number,
): Question[] {
  const used = (qid: string) => Object.hasOwn(answers, qid) || skipped.includes(qid);
  const renamed: Question[] = [];
  questions.forEach((question, index) => {
    const wanted = used(question.qid) ? `${question.qid}_r${round}` : question.qid;
    const taken = (qid: string) => used(qid) || renamed.some((q) => q.qid === qid);
    const qid = freeQid(wanted, String(index + 1), taken);
    renamed.push(qid === question.qid ? question : { ...question, qid });
  });
  return renamed;
}

/** The card's data read back tolerantly. */
export function readClarifyData(data: Card["data"]): ClarifyData {
  const round = asFiniteNumber(data.round) ?? 0;
  const showing = typeof data.round === "number" ? round + 1 : 1;
  const error = data.error;
  return {
    round,
    model: toText(data.model),
    questions: normaliseQuestions(data.questions, showing),
    intent: normaliseIntent(data.intent),
    answers: asObject(data.answers) ?? {},
    skipped: Array.isArray(data.skipped) ? data.skipped.map(toText).filter((qid) => qid !== "") : [],
    raw: toText(data.raw),
    error: nonEmptyText(error),
    summary: toText(data.summary),
  };
}

import { isLiveStatus, patchCard, type Card, type Project } from "../../projects/model";
import { MAX_ROUNDS, readClarifyData, type Answers, type ClarifyData, type Question } from "./model";

/** Missing, blank text, or an empty list; numbers are never empty. */
export function isEmptyAnswer(value: unknown): boolean {
  if (value === undefined || value === null) return true;
  if (typeof value === "string") return value.trim() === "";
  return Array.isArray(value) && value.length === 0;
}

export interface FinalAnswers {
  readonly answers: Answers;
  readonly skipped: readonly string[];
}

/**
 * The answers as submitted: an empty answer to a question on show becomes a
 * skip, and a number question's text becomes its number when it is one.
 */
export function finaliseAnswers(
  questions: readonly Question[],
  answers: Answers,
  skipped: readonly string[],
): FinalAnswers {
  const final: Record<string, unknown> = { ...answers };
  const skips = [...skipped];
  for (const question of questions) {
    const value = final[question.qid];
    if (isEmptyAnswer(value)) {
      delete final[question.qid];
      if (!skips.includes(question.qid)) skips.push(question.qid);
    } else if (question.kind === "number" && typeof value === "string") {
      const number = Number(value.trim());
      if (Number.isFinite(number)) final[question.qid] = number;
    }
  }
  return { answers: final, skipped: skips };
}

/** The round on show is the last one: the model asked nothing, or it is round 3. */
export function isFinalRound(data: Pick<ClarifyData, "questions" | "round">): boolean {
  return data.questions.length === 0 || data.round + 1 >= MAX_ROUNDS;
}

/** The round shown in the progress row: the round on show, at most 3. */
export function shownRound(data: Pick<ClarifyData, "round">): number {
  return Math.min(data.round + 1, MAX_ROUNDS);
}

/** The answer after clicking an option: a single choice toggles off, a multiple choice toggles the option. */
export function answerAfterOption(question: Question, current: unknown, option: string): string | string[] {
  if (question.kind === "single") return current === option ? "" : option;
  const chosen = Array.isArray(current) ? current.filter((entry): entry is string => typeof entry === "string") : [];
  return chosen.includes(option) ? chosen.filter((entry) => entry !== option) : [...chosen, option];
}

/** A change to the live card's answers, computed from the latest state; a closed card is left alone. */
function editLive(cardId: string, edit: (data: ClarifyData) => Partial<ClarifyData>) {
  return (project: Project): Project => {
    const card = project.cards.find((candidate) => candidate.id === cardId);
    if (card === undefined || !isLiveStatus(card.status)) return project;
    return patchCard(cardId, { data: edit(readClarifyData(card.data)) })(project);
  };
}

/** Stores an answer and takes the question out of the skips. */
export function setAnswer(cardId: string, qid: string, value: unknown) {
  return editLive(cardId, (data) => ({
    answers: { ...data.answers, [qid]: value },
    skipped: data.skipped.filter((entry) => entry !== qid),
  }));
}

/** Clicks an option of a choice question. */
export function chooseOption(cardId: string, question: Question, option: string) {
  return (project: Project): Project => {
    const card = project.cards.find((candidate): candidate is Card => candidate.id === cardId);
    const current = card === undefined ? undefined : readClarifyData(card.data).answers[question.qid];
    return setAnswer(cardId, question.qid, answerAfterOption(question, current, option))(project);
  };
}

/** Skips a question, or takes it back; its answer stays in place. */
export function toggleSkip(cardId: string, qid: string) {
  return editLive(cardId, (data) => ({
    skipped: data.skipped.includes(qid) ? data.skipped.filter((entry) => entry !== qid) : [...data.skipped, qid],
  }));
}

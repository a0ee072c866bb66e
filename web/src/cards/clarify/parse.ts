import { jsonCandidates } from "../shared/text";
import { asObject } from "../../values";
import { normaliseIntent, normaliseQuestions, type IntentDraft, type Question } from "./model";

export interface ClarifyReply {
  readonly questions: Question[];
  readonly intent: IntentDraft | null;
}

/**
 * The first balanced JSON object in a text: braces are counted outside
 * double-quoted strings only, and a backslash in a string escapes the next
 * character. Null without a "{" or without its balancing "}".
 */
export function firstBalancedObject(text: string): string | null {
  const start = text.indexOf("{");
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  let escaped = false;
  for (let i = start; i < text.length; i += 1) {
    const ch = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (ch === "\\") escaped = true;
      else if (ch === '"') inString = false;
    } else if (ch === '"') {
      inString = true;
    } else if (ch === "{") {
      depth += 1;
    } else if (ch === "}") {
      depth -= 1;
      if (depth === 0) return text.slice(start, i + 1);
    }
  }
  return null;
}

function replyObject(text: string): Readonly<Record<string, unknown>> | null {
  for (const candidate of jsonCandidates(text)) {
    const extracted = firstBalancedObject(candidate);
    if (extracted === null) continue;
    try {
      const object = asObject(JSON.parse(extracted) as unknown);
      if (object !== null) return object;
    } catch {
      // Only moves on to the next candidate.
    }
  }
  return null;
}

/** The questions and draft of a clarifier reply for `round`; null when the reply is unreadable. */
export function parseClarifyReply(text: string, round: number): ClarifyReply | null {
  const object = replyObject(text);
  if (object === null) return null;
  const questions = normaliseQuestions(object.questions, round);
  const intent = normaliseIntent(object.intent_draft);
  return questions.length === 0 && intent === null ? null : { questions, intent };
}

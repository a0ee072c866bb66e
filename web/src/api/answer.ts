import { isPlainObject } from "../values";
import { RequestError, isNonJsonAnswer } from "./errors";

/** What a required field of an answer must hold: a non-empty text, a finite number, an object or a list. */
export type FieldRule = "text" | "number" | "object" | "list";

/** The fields a caller needs in a success answer, which must itself be an object. */
export type AnswerShape = Readonly<Record<string, FieldRule>>;

/** Any JSON object will do. */
export const ANY_OBJECT: AnswerShape = Object.freeze({});

function fits(value: unknown, rule: FieldRule): boolean {
  switch (rule) {
    case "text":
      return typeof value === "string" && value !== "";
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "object":
      return isPlainObject(value);
    case "list":
      return Array.isArray(value);
  }
}

/**
 * Checks a success answer against what the caller needs. A body that was not
 * JSON, or that lacks a needed field, is an error, never data.
 */
export function checkAnswer(status: number, answer: unknown, shape: AnswerShape): RequestError | null {
  if (isNonJsonAnswer(answer)) {
    return new RequestError(status, "invalid_json", answer.detail.message, answer.detail);
  }
  if (!isPlainObject(answer)) {
    return new RequestError(status, "invalid_response", `响应格式不符（HTTP ${status}）`);
  }
  const missing = Object.entries(shape)
    .filter(([name, rule]) => !fits(answer[name], rule))
    .map(([name]) => name);
  if (missing.length === 0) return null;
  return new RequestError(status, "invalid_response", `响应缺少字段（HTTP ${status} · ${missing.join("、")}）`);
}

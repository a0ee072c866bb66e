/** The candidates card's record: its data read tolerantly and the card a new round starts from. */

import type { Card, CardData } from "../../projects/model";
import { asObject, asText, nonEmptyText, textOrNull } from "../../values";
import { cardTitle } from "../definition";
import { newCard } from "../shared/cardOps";
import { readCandidates, type DatabaseCandidate } from "./candidate";

export type RationaleSource = "rules" | "ai";

/** The sources read besides the catalogue, in the order their failures are shown. */
export const SOURCE_KEYS = ["entitlements", "pricing", "authorizations"] as const;
export type SourceKey = (typeof SOURCE_KEYS)[number];

/** Sources other than the catalogue whose reading failed: their failure is shown, never taken as "none". */
export type SourceErrors = Readonly<Partial<Record<SourceKey, string>>>;

export interface CandidatesData {
  readonly question: string;
  readonly selected: string | null;
  readonly error: string | null;
  /** Null until the first load. */
  readonly candidates: readonly DatabaseCandidate[] | null;
  readonly rationale: string;
  readonly rationale_source: RationaleSource;
  readonly summary: string;
  readonly source_errors: SourceErrors;
}

function readSourceErrors(value: unknown): SourceErrors {
  const record = asObject(value) ?? {};
  const errors: Partial<Record<SourceKey, string>> = {};
  for (const key of SOURCE_KEYS) {
    const text = nonEmptyText(record[key]);
    if (text !== null) errors[key] = text;
  }
  return errors;
}

export function readCandidatesData(data: CardData): CandidatesData {
  return {
    question: asText(data.question),
    selected: textOrNull(data.selected),
    error: textOrNull(data.error),
    candidates: Array.isArray(data.candidates) ? readCandidates(data.candidates) : null,
    rationale: asText(data.rationale),
    rationale_source: data.rationale_source === "ai" ? "ai" : "rules",
    summary: asText(data.summary),
    source_errors: readSourceErrors(data.source_errors),
  };
}

export const CANDIDATES_NAME = "数据库候选";
const CANDIDATES_TITLE = cardTitle("db_candidates", CANDIDATES_NAME);
export const CANDIDATES_ANNOUNCEMENT = "正在挑选候选数据库…";

/** A new candidates card for the question. */
export function newCandidatesCard(question: string): Card {
  return newCard({
    kind: "db_candidates",
    stage: "routed",
    status: "generating",
    title: CANDIDATES_TITLE,
    data: { question, selected: null, error: null },
  });
}

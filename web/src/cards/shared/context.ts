import type { Card } from "../../projects/model";
import { asObject, asText, textOrNull } from "../../values";

export interface SurveyDesign {
  readonly weight: string;
  readonly psu: string;
  readonly strata: string;
}

export type AiMode = "paid" | "rules";

/** The dataset context each card hands to the next, kept inside the card's data. */
export interface CardContext {
  /** The engine dataset the next step works on; empty when none. */
  readonly dataset_id: string;
  readonly raw_dataset_id: string | null;
  readonly survey_design: SurveyDesign | null;
  readonly ai_mode: AiMode;
  readonly database_id: string | null;
  readonly supplemented_dataset_id: string | null;
}

/** The survey design columns; null when none of the three is set. */
export function surveyDesignOf(value: unknown): SurveyDesign | null {
  const source = asObject(value);
  if (source === null) return null;
  const design = { weight: asText(source.weight), psu: asText(source.psu), strata: asText(source.strata) };
  return design.weight === "" && design.psu === "" && design.strata === "" ? null : design;
}

/** The context as read from a card's data; anything but "paid" reads as "rules". */
export function contextOf(card: Pick<Card, "data">): CardContext {
  const data = card.data;
  return {
    dataset_id: asText(data.dataset_id),
    raw_dataset_id: textOrNull(data.raw_dataset_id),
    survey_design: surveyDesignOf(data.survey_design),
    ai_mode: data.ai_mode === "paid" ? "paid" : "rules",
    database_id: textOrNull(data.database_id),
    supplemented_dataset_id: textOrNull(data.supplemented_dataset_id),
  };
}

/** A copy of the six fields, an absent supplemented dataset as null. */
export function copyContext(context: CardContext): CardContext {
  return {
    dataset_id: context.dataset_id,
    raw_dataset_id: context.raw_dataset_id,
    survey_design: context.survey_design === null ? null : { ...context.survey_design },
    ai_mode: context.ai_mode,
    database_id: context.database_id,
    supplemented_dataset_id: context.supplemented_dataset_id ?? null,
  };
}

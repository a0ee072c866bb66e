import type { ComponentType } from "react";
import { CARD_CODES, type Card, type CardKind, type Project, type Stage } from "../projects/model";
import type { CardProps, WorkspaceProps } from "./types";

/** A card's code ("C01", "C02a", …) as the workflow model numbers it. */
export function cardCode(kind: CardKind): string {
  return CARD_CODES[kind];
}

/** A card's heading: its code and its name ("C04 交付包下载"). */
export function cardTitle(kind: CardKind, name: string): string {
  return `${cardCode(kind)} ${name}`;
}

/** A button of the stage host that starts (or reopens) a card while no card is active. */
export interface StageEntry {
  readonly icon: string;
  /** The stage named beside the card's code on the button. */
  readonly stage: Stage;
  readonly title: string;
  readonly description: string;
  readonly start: (props: WorkspaceProps) => void;
  /** Offered only while this holds; always when absent. */
  readonly shown?: (project: Project) => boolean;
}

/** A further line under a closed card in the timeline. */
export interface TimelineLine {
  readonly testId: string;
  readonly text: string;
  /** Shown after the text in the warning colour. */
  readonly warning: string | null;
}

/** Everything the workspace knows about one card kind. */
export interface CardDefinition {
  readonly kind: CardKind;
  /** "C01", as the workflow model numbers the kind. */
  readonly code: string;
  /** The card's heading, code included ("C01 澄清问答"). */
  readonly title: string;
  /** The stage a new card of this kind belongs to. */
  readonly stage: Stage;
  /** Draws the live card; absent while the card is not built, which the stage host says. */
  readonly component?: ComponentType<CardProps>;
  readonly entry?: StageEntry;
  /** Extra line for a closed card of this kind in the timeline, when it has one. */
  readonly timelineLine?: (card: Card) => TimelineLine | null;
}

export interface CardDefinitionSpec extends Omit<CardDefinition, "code" | "title"> {
  /** The card's name without its code ("澄清问答"). */
  readonly name: string;
}

/** A definition whose code and title come from the workflow model's card codes. */
export function defineCard({ name, ...spec }: CardDefinitionSpec): CardDefinition {
  return { ...spec, code: cardCode(spec.kind), title: cardTitle(spec.kind, name) };
}

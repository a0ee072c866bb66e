import type { ComponentType } from "react";
import { candidatesCard } from "./candidates";
import { clarifyCard } from "./clarify";
import { cleaningCard } from "./cleaning";
import { datasetCard } from "./dataset";
import type { CardDefinition } from "./definition";
import { deliveryCard } from "./delivery";
import { describeCard } from "./describe";
import { importCheckCard } from "./importCheck";
import type { CardProps } from "./types";

/** Every card kind the workspace knows, in the order of the workflow; one line per kind. */
export const CARD_DEFINITIONS: readonly CardDefinition[] = [
  clarifyCard,
  candidatesCard,
  datasetCard,
  deliveryCard,
  importCheckCard,
  cleaningCard,
  describeCard,
];

const BY_KIND: ReadonlyMap<string, CardDefinition> = new Map(CARD_DEFINITIONS.map((definition) => [definition.kind, definition]));

export function cardDefinition(kind: string): CardDefinition | null {
  return BY_KIND.get(kind) ?? null;
}

/** The component that draws a card of this kind, or null while it is not built. */
export function cardComponentFor(kind: string): ComponentType<CardProps> | null {
  return cardDefinition(kind)?.component ?? null;
}

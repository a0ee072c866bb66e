import type { ComponentType } from "react";
import { CARD_CODES, type CardKind } from "../projects/model";
import type { CardDefinition } from "./definition";
import * as registered from "./registry";
import type { CardProps } from "./types";

const WORKFLOW_ORDER: readonly CardKind[] = Object.keys(CARD_CODES) as CardKind[];

/** The registered card definitions, in the order of the workflow. */
export const CARD_DEFINITIONS: readonly CardDefinition[] = Object.values<CardDefinition>(registered).sort(
  (a, b) => WORKFLOW_ORDER.indexOf(a.kind) - WORKFLOW_ORDER.indexOf(b.kind),
);

const BY_KIND: ReadonlyMap<string, CardDefinition> = new Map(CARD_DEFINITIONS.map((definition) => [definition.kind, definition]));

export function cardDefinition(kind: string): CardDefinition | null {
  return BY_KIND.get(kind) ?? null;
}

/** The component that draws a card of this kind, or null while it is not built. */
export function cardComponentFor(kind: string): ComponentType<CardProps> | null {
  return cardDefinition(kind)?.component ?? null;
}

import type { ComponentType } from "react";
import type { CardKind } from "../projects/model";
import { ClarificationCard } from "./clarify/ClarificationCard";
import type { CardProps } from "./types";

/** The component that draws each card kind; a kind without one shows a note instead. */
export const CardRegistry: Partial<Readonly<Record<CardKind, ComponentType<CardProps>>>> = {
  clarify_qa: ClarificationCard,
};

export function cardComponentFor(kind: string): ComponentType<CardProps> | null {
  return Object.hasOwn(CardRegistry, kind) ? (CardRegistry[kind as CardKind] ?? null) : null;
}

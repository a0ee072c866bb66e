import { isClosedStatus, type Card, type Project } from "../projects/model";
import { MONTH_DAY_TIME } from "../widgets/format";

/** Closed cards, the most recently created first. */
export function closedCards(project: Project): Card[] {
  return project.cards.filter((card) => isClosedStatus(card.status)).reverse();
}

/** An ISO time as month, day, hour and minute; null when it is no time. */
export function shortTime(iso: string | null | undefined): string | null {
  if (typeof iso !== "string") return null;
  const time = Date.parse(iso);
  return Number.isNaN(time) ? null : MONTH_DAY_TIME.format(time);
}

/** When the card closed: its resolution time, else its creation time. */
export function closingTime(card: Card): string | null {
  return shortTime(card.resolvedAt ?? card.createdAt);
}

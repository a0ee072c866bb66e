import { isClosedStatus, type Card, type Project } from "../projects/model";

/** Closed cards, the most recently created first. */
export function closedCards(project: Project): Card[] {
  return project.cards.filter((card) => isClosedStatus(card.status)).reverse();
}

const SHORT_TIME = new Intl.DateTimeFormat("zh-CN", {
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hour12: false,
});

/** An ISO time as month, day, hour and minute; null when it is no time. */
export function shortTime(iso: string | null | undefined): string | null {
  if (typeof iso !== "string") return null;
  const time = Date.parse(iso);
  return Number.isNaN(time) ? null : SHORT_TIME.format(time);
}

/** When the card closed: its resolution time, else its creation time. */
export function closingTime(card: Card): string | null {
  return shortTime(card.resolvedAt ?? card.createdAt);
}

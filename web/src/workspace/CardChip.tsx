import { STAGE_LABELS, isLiveStatus, type Card } from "../projects/model";

const GRAY_STATUSES: ReadonlySet<string> = new Set(["superseded", "expired", "rejected"]);

export function stageLabel(stage: string): string {
  return (STAGE_LABELS as Readonly<Record<string, string>>)[stage] ?? stage;
}

/** A card's one-line state: its summary when it has one, else its stage's label. */
export function cardSummary(card: Card): string {
  const summary = card.data.summary;
  return typeof summary === "string" && summary !== "" ? summary : stageLabel(card.stage);
}

/** A card as it appears in the chat. */
export function CardChip({ card }: { readonly card: Card }) {
  let className = "cchip";
  if (GRAY_STATUSES.has(card.status)) className += " gray";
  else if (isLiveStatus(card.status)) className += " live";
  return (
    <div className={className} data-card-id={card.id}>
      <span className="stg">{card.stage}</span>
      <span className="t">{card.title}</span>
      <span className="c">{cardSummary(card)}</span>
    </div>
  );
}

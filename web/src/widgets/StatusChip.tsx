import type { CardStatus } from "../projects/model";

/** The style class of each card status; the label is the status itself. */
export const STATUS_CLASSES: Readonly<Record<CardStatus, string>> = {
  generating: "generating",
  proposed: "proposed",
  needs_review: "needs",
  awaiting_user: "awaiting",
  confirmed: "confirmed",
  rejected: "rejected",
  superseded: "superseded",
  expired: "expired",
  blocked: "blocked",
};

export function StatusChip({ status }: { readonly status: CardStatus }) {
  const variant = STATUS_CLASSES[status] as string | undefined;
  return <span className={variant === undefined ? "lc" : `lc ${variant}`}>{status}</span>;
}

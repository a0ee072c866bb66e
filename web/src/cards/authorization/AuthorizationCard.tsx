import { useMemo } from "react";
import type { CardProps } from "../types";
import { AttestationForm } from "./AttestationForm";
import { AuthorizationPendingView } from "./AuthorizationPendingView";
import { AuthorizationRejectedView } from "./AuthorizationRejectedView";
import { readAuthorizationData } from "./data";

const SETTLED = new Set(["confirmed", "rejected", "superseded"]);

/** C02a: the attestation form, or the review that follows it. */
export function AuthorizationCard(props: CardProps) {
  const { card } = props;
  const data = useMemo(() => readAuthorizationData(card.data), [card.data]);
  if (data.mode === "pending" || (data.mode === "approved" && !SETTLED.has(card.status))) {
    return <AuthorizationPendingView {...props} data={data} />;
  }
  if (data.mode === "rejected") return <AuthorizationRejectedView {...props} data={data} />;
  // Keyed by mode, so that a form shown anew after a rejection starts with fresh ticks.
  return <AttestationForm key={`${card.id}-${data.mode}`} {...props} data={data} />;
}

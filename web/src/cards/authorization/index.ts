import { defineCard } from "../definition";
import { AuthorizationCard } from "./AuthorizationCard";

// Opened from the candidates card only, so it has no entry of its own.
export const authorizationCard = defineCard({
  kind: "authorization_attest",
  name: "受控库授权自证",
  stage: "routed",
  component: AuthorizationCard,
});

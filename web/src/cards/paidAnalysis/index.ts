import { defineCard } from "../definition";
import { PaidAnalysisCard } from "./PaidAnalysisCard";

export const paidAnalysisCard = defineCard({
  kind: "billing",
  name: "付费确认",
  stage: "imported",
  component: PaidAnalysisCard,
});

import { defineCard } from "../definition";
import { ImputationCard } from "./ImputationCard";

export const imputationCard = defineCard({
  kind: "imputation_choice",
  name: "插补选择",
  stage: "cleaned",
  component: ImputationCard,
});

import { defineCard } from "../definition";
import { ResultsCard } from "./ResultsCard";

export const resultsCard = defineCard({
  kind: "results",
  name: "结果图表",
  stage: "analyzed",
  component: ResultsCard,
});

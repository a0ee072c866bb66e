import { defineCard } from "../definition";
import { RunProgressCard } from "./RunProgressCard";

export const runsCard = defineCard({
  kind: "run_progress",
  name: "运行进度",
  stage: "methods_confirmed",
  component: RunProgressCard,
});

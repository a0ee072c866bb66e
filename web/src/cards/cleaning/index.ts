import { defineCard } from "../definition";
import { CleaningPlanCard } from "./CleaningPlanCard";
import { supplementLine } from "./supplement";

export const cleaningCard = defineCard({
  kind: "cleaning_plan",
  name: "清洗方案",
  stage: "imported",
  component: CleaningPlanCard,
  timelineLine: (card) => {
    const line = supplementLine(card);
    return line === null ? null : { testId: "tl-supplement", text: `📎 ${line.text}`, warning: line.warning };
  },
});

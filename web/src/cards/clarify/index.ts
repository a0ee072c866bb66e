import { defineCard } from "../definition";
import { ClarificationCard } from "./ClarificationCard";
import { startClarification } from "./flow";
import { CLARIFY_NAME } from "./model";

export const clarifyCard = defineCard({
  kind: "clarify_qa",
  name: CLARIFY_NAME,
  stage: "intake",
  component: ClarificationCard,
  entry: {
    icon: "🧭",
    stage: "intake",
    title: "开始澄清",
    description: "intent_clarifier 提问 ≤3 轮，收敛研究问题 / 人群 / 暴露 / 结局 / 设计。",
    start: ({ project, update, toast, refreshBalance }) =>
      void startClarification(project, update, toast, refreshBalance),
  },
});

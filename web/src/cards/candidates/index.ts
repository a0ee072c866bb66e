import { defineCard } from "../definition";
import { DatabaseCandidatesCard } from "./DatabaseCandidatesCard";
import { CANDIDATES_NAME } from "./data";
import { startCandidates } from "./generate";

export const candidatesCard = defineCard({
  kind: "db_candidates",
  name: CANDIDATES_NAME,
  stage: "routed",
  component: DatabaseCandidatesCard,
  entry: {
    icon: "🗄️",
    stage: "routed",
    title: "选数据库",
    description: "按库目录、授权与模板给出候选，确认后进入「已选库」。",
    start: ({ project, update, toast, refreshBalance }) => startCandidates(project, update, toast, refreshBalance),
  },
});

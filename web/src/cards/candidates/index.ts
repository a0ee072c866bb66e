import { defineCard } from "../definition";

export const candidatesCard = defineCard({
  kind: "db_candidates",
  name: "数据库候选",
  stage: "routed",
  entry: {
    icon: "🗄️",
    stage: "routed",
    title: "选数据库",
    description: "按库目录、授权与模板给出候选，确认后进入「已选库」。",
  },
});

import { defineCard } from "../definition";
import { ReportCard } from "./ReportCard";

export const reportCard = defineCard({
  kind: "report_gen",
  name: "报告生成",
  stage: "analyzed",
  component: ReportCard,
});

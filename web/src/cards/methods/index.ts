import { defineCard } from "../definition";
import { MethodSelectCard } from "./MethodSelectCard";

export const methodsCard = defineCard({
  kind: "method_select",
  name: "分析方法选择",
  stage: "described",
  component: MethodSelectCard,
});

import { cardCode, defineCard } from "../definition";
import { DescribeCard } from "./DescribeCard";
import { findDeferredDescribe, reopenDeferredDescribe } from "./deferred";

export const describeCard = defineCard({
  kind: "describe",
  name: "描述统计全景",
  stage: "imputed",
  component: DescribeCard,
  entry: {
    icon: "📊",
    stage: "imputed",
    title: "重开描述统计",
    description: `「稍后」关掉的 ${cardCode("describe")} 结果仍在卡内：不重算，直接续到改分组 / AI 解读 / 进入 ${cardCode("method_select")}。`,
    start: ({ project, update, toast }) => reopenDeferredDescribe(project, update, toast),
    shown: (project) => findDeferredDescribe(project) !== null,
  },
});

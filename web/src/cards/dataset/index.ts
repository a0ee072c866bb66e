import { cardCode, defineCard } from "../definition";

export const datasetCard = defineCard({
  kind: "dataset_spec",
  name: "数据集规格",
  stage: "routed",
  entry: {
    icon: "📦",
    stage: "dataset_quoted",
    title: "取数规格",
    description: `选模板、填参数、报价并提交取数作业，成功后接 ${cardCode("download_location")} 交付包下载。`,
  },
  dataSource: true,
});

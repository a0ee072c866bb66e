import { cardCode, defineCard } from "../definition";
import { DatasetSpecCard } from "./DatasetSpecCard";
import { DATASET_SPEC_NAME, openDatasetSpecCard } from "./flow";

export const datasetCard = defineCard({
  kind: "dataset_spec",
  name: DATASET_SPEC_NAME,
  stage: "routed",
  component: DatasetSpecCard,
  entry: {
    icon: "📦",
    stage: "dataset_quoted",
    title: "取数规格",
    description: `选模板、填参数、报价并提交取数作业，成功后接 ${cardCode("download_location")} 交付包下载。`,
    start: ({ project, update, toast }) => void openDatasetSpecCard(project, update, toast),
  },
});

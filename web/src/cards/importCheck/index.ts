import { defineCard } from "../definition";

export const importCheckCard = defineCard({
  kind: "import_check",
  name: "导入校验",
  stage: "dataset_ready",
  dataSource: true,
});

import { defineCard } from "../definition";
import { ImportCheckCard } from "./ImportCheckCard";

export const importCheckCard = defineCard({
  kind: "import_check",
  name: "导入校验",
  stage: "dataset_ready",
  component: ImportCheckCard,
});

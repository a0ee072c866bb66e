import { defineCard } from "../definition";

export const deliveryCard = defineCard({
  kind: "download_location",
  name: "交付包下载",
  stage: "dataset_quoted",
  dataSource: true,
});

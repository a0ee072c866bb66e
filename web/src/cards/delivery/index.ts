import { defineCard } from "../definition";
import { DeliveryPackageCard } from "./DeliveryPackageCard";

export const deliveryCard = defineCard({
  kind: "download_location",
  name: "交付包下载",
  stage: "dataset_quoted",
  component: DeliveryPackageCard,
});

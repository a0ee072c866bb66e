/** The delivery package card's record, as the dataset request card hands over to it. */

import type { Card } from "../../projects/model";
import { cardTitle } from "../definition";
import { newCard } from "../shared/cardOps";
import type { Selection, TemplateRequest } from "./model";

export interface DeliveryHandOver {
  readonly datasetId: string;
  readonly databaseId: string;
  /** The effective template's id; empty without one. */
  readonly templateId: string;
  readonly templates: readonly TemplateRequest[];
  readonly selection: Selection;
  /** The quote's `delivery_mode`, as the platform gave it. */
  readonly deliveryMode: unknown;
  readonly reused: boolean;
  readonly packageId?: string | null;
  readonly expiresAt?: string | null;
}

/** The C04 record: waiting for the submitted job's package, or for the reused one. */
export function makeDeliveryCard(handOver: DeliveryHandOver): Card {
  const { selection, reused } = handOver;
  return newCard({
    kind: "download_location",
    stage: reused ? "dataset_ready" : "dataset_quoted",
    title: cardTitle("download_location", "交付包下载"),
    data: {
      dataset_id: handOver.datasetId,
      database_id: handOver.databaseId,
      template_id: handOver.templateId,
      template_ids: handOver.templates.map((item) => item.template_id),
      templates: structuredClone(handOver.templates),
      selection: structuredClone({
        database_id: handOver.databaseId,
        template_id: handOver.templateId,
        params: selection.params,
        driver_template_id: selection.driver_template_id,
        driver_params: selection.driver_template_id === null ? {} : selection.driver_params,
      }),
      delivery_mode: typeof handOver.deliveryMode === "string" ? handOver.deliveryMode : "rows",
      reused,
      package_id: handOver.packageId ?? null,
      expires_at: handOver.expiresAt ?? null,
      summary: reused ? "复用既有交付包" : "等待交付",
    },
  });
}

/** Opening the dataset request card and loading its catalogue, storage status and prices. */

import { errorText } from "../../api/errors";
import { PricingApi } from "../../api/platform";
import { ResearchApi } from "../../api/research";
import { addMessage, patchCard, upsertCard, type Card, type Project } from "../../projects/model";
import type { ToastFn } from "../../widgets/toasts";
import { asObject, asText, isPlainObject } from "../../values";
import { cardTitle } from "../definition";
import type { ProjectUpdate } from "../types";
import { applyChange, newCard, patchLive } from "../shared/cardOps";
import { loadHere } from "../shared/runningHere";
import { readExportPricing, readStorageStatus } from "./catalogue";
import { databaseIdFor } from "./model";

export const DATASET_SPEC_NAME = "数据集规格";

/** What the delivery card hands back when it reopens this card: the last selection. */
export interface DatasetSpecSeed {
  readonly database_id?: string;
  readonly template_id: string;
  readonly params?: Readonly<Record<string, unknown>>;
  readonly driver_template_id?: string | null;
  readonly driver_params?: Readonly<Record<string, unknown>>;
}

function seedData(seed: DatasetSpecSeed | null | undefined) {
  if (seed === null || seed === undefined) return {};
  return {
    template_id: seed.template_id,
    params: seed.params ?? {},
    driver_template_id: seed.driver_template_id ?? null,
    driver_params: seed.driver_params ?? {},
  };
}

/** The record of a new card for `databaseId`, not yet part of the project. */
function datasetSpecCard(databaseId: string, seed?: DatasetSpecSeed | null): Card {
  return newCard({
    kind: "dataset_spec",
    stage: "routed",
    title: cardTitle("dataset_spec", DATASET_SPEC_NAME),
    status: "generating",
    data: { database_id: databaseId, summary: `${databaseId} · 载入模板中`, ...seedData(seed) },
  });
}

/** Opens the card (superseding an open one), announces it and starts loading its catalogue. */
export function openDatasetSpecCard(
  project: Project,
  update: ProjectUpdate,
  toast: ToastFn,
  seed?: DatasetSpecSeed | null,
): Promise<void> {
  const databaseId = databaseIdFor(project, seed?.database_id);
  const card = datasetSpecCard(databaseId, seed);
  update((p) => addMessage(upsertCard(p, card), "system", `取数规格（${databaseId}）`, card.id));
  return loadDatasetTemplates(card.id, databaseId, update, toast);
}

/** The card's data after a load: the catalogue's facts, templates, storage status and export prices. */
export function loadedData(databaseId: string, catalogue: unknown, storage: unknown, sheet: unknown) {
  const answer = asObject(catalogue) ?? {};
  const templates = Array.isArray(answer.templates) ? answer.templates : [];
  return {
    load_error: null,
    tier: asText(answer.tier, "—"),
    requires_authorization: answer.requires_authorization === true,
    entitlement_status: asText(answer.entitlement_status, "—"),
    controlled_rows_delivery_enabled: answer.controlled_rows_delivery_enabled === true,
    controlled_authorization_required: answer.controlled_authorization_required !== false,
    template_registry_version: asText(answer.template_registry_version, "—"),
    templates,
    storage: readStorageStatus(storage),
    pricing: readExportPricing(sheet, databaseId),
    quote: null,
    summary: `${databaseId} · ${templates.filter(isPlainObject).length} 个模板`,
  };
}

/**
 * Loads the catalogue, the storage status and the price sheet together; all
 * three must answer. The answer lands only while the card is open: a card
 * cancelled meanwhile stays cancelled.
 */
export function loadDatasetTemplates(cardId: string, databaseId: string, update: ProjectUpdate, toast: ToastFn): Promise<void> {
  return loadHere(cardId, async () => {
    update(patchLive(cardId, { status: "generating", data: { load_error: null } }));
    try {
      const [catalogue, storage, sheet] = await Promise.all([
        ResearchApi.templates(databaseId),
        ResearchApi.storageStatus(),
        PricingApi.sheet(),
      ]);
      update(patchLive(cardId, { status: "awaiting_user", data: loadedData(databaseId, catalogue, storage, sheet) }));
    } catch (error) {
      const shown = applyChange(update, patchLive(cardId, { status: "awaiting_user", data: { load_error: errorText(error) } }));
      if (shown) toast("err", `取数模板加载失败：${errorText(error)}`);
    }
  });
}

/** Asks the platform for its delivery area's status again. */
export async function refreshStorage(cardId: string, update: ProjectUpdate, toast: ToastFn): Promise<void> {
  try {
    const answer = await ResearchApi.storageStatus();
    update(patchCard(cardId, { data: { storage: readStorageStatus(answer) } }));
    toast("ok", "交付区配额已刷新");
  } catch (error) {
    toast("err", `配额刷新失败：${errorText(error)}`);
  }
}

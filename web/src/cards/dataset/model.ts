/** The dataset request card's data, the selection it quotes and submits, and the request bodies. */

import type { Card, Project } from "../../projects/model";
import { asFiniteNumber, asObject, asText, isPlainObject, nonEmptyText, type PlainObject } from "../../values";
import { readStorageStatus, templatesOf, type ExportPricing, type StorageStatus, type Template } from "./catalogue";
import type { Quote } from "./quote";

const DEFAULT_DATABASE = "nhanes";

/** What the card keeps in its `data`, read tolerantly. */
export interface SpecData {
  /** The card's database, "nhanes" when empty. */
  readonly databaseId: string;
  readonly templates: readonly Template[];
  readonly storage: StorageStatus | null;
  readonly pricing: ExportPricing | null;
  readonly quote: Quote | null;
  readonly submitKey: string | null;
  /** The last quoted (or seeded) selection. */
  readonly templateId: string;
  readonly params: PlainObject | null;
  readonly driverTemplateId: string | null;
  readonly driverParams: PlainObject | null;
  readonly templatesRequested: unknown;
  readonly loadError: string | null;
  readonly tier: string;
  readonly requiresAuthorization: boolean;
  readonly entitlementStatus: string;
  readonly controlledRowsDeliveryEnabled: boolean;
  readonly controlledAuthorizationRequired: boolean;
  readonly registryVersion: string;
}

function readPricing(value: unknown): ExportPricing | null {
  const record = asObject(value);
  if (record === null) return null;
  return {
    cap: asFiniteNumber(record.cap),
    transfer_rate: asFiniteNumber(record.transfer_rate),
    reuse_window_days: asFiniteNumber(record.reuse_window_days),
  };
}

export function readSpecData(card: Pick<Card, "data">): SpecData {
  const data = card.data;
  return {
    databaseId: nonEmptyText(data.database_id) ?? DEFAULT_DATABASE,
    templates: templatesOf(data.templates),
    storage: readStorageStatus(data.storage),
    pricing: readPricing(data.pricing),
    quote: asObject(data.quote),
    submitKey: nonEmptyText(data.submit_key),
    templateId: asText(data.template_id),
    params: asObject(data.params),
    driverTemplateId: nonEmptyText(data.driver_template_id),
    driverParams: asObject(data.driver_params),
    templatesRequested: data.templates_requested,
    loadError: nonEmptyText(data.load_error),
    tier: asText(data.tier, "—"),
    requiresAuthorization: data.requires_authorization === true,
    entitlementStatus: asText(data.entitlement_status, "—"),
    controlledRowsDeliveryEnabled: data.controlled_rows_delivery_enabled === true,
    controlledAuthorizationRequired: data.controlled_authorization_required !== false,
    registryVersion: asText(data.template_registry_version, "—"),
  };
}

const DATABASE_KEYS = ["database_id", "databaseId", "selected_database_id", "chosen"] as const;

/** The seed's database; else the newest confirmed candidates card's choice; else "nhanes". */
export function databaseIdFor(project: Project, seedDatabaseId?: unknown): string {
  const seeded = nonEmptyText(seedDatabaseId);
  if (seeded !== null) return seeded;
  for (let i = project.cards.length - 1; i >= 0; i -= 1) {
    const card = project.cards[i] as Card;
    if (card.kind !== "db_candidates" || card.status !== "confirmed") continue;
    for (const key of DATABASE_KEYS) {
      const id = nonEmptyText(card.data[key]);
      if (id !== null) return id;
    }
  }
  return DEFAULT_DATABASE;
}

/** One item of the `templates` list sent with a quote or submit. */
export interface TemplateRequest {
  readonly template_id: string;
  readonly params: Readonly<Record<string, unknown>>;
}

/** The template and, with a cohort driver, the driver, each with its parameters. */
export interface Selection {
  readonly template_id: string;
  readonly params: Readonly<Record<string, unknown>>;
  readonly driver_template_id: string | null;
  readonly driver_params: Readonly<Record<string, unknown>>;
}

/** The driver first, then the template. */
export function templatesOfSelection(selection: Selection): TemplateRequest[] {
  const template = { template_id: selection.template_id, params: selection.params };
  if (selection.driver_template_id === null) return [template];
  return [{ template_id: selection.driver_template_id, params: selection.driver_params }, template];
}

/** The parameters the card saved with its quote, else the forms'; no driver parameters without a driver. */
export function savedSelection(data: SpecData, forms: Selection): Selection {
  const hasDriver = forms.driver_template_id !== null;
  return {
    template_id: forms.template_id,
    params: data.params ?? forms.params,
    driver_template_id: forms.driver_template_id,
    driver_params: hasDriver ? (data.driverParams ?? forms.driver_params) : {},
  };
}

/** The stored `templates_requested` when every item names a template; else null. */
export function requestedTemplates(value: unknown): TemplateRequest[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  const items = value.filter(isPlainObject);
  if (items.length !== value.length || items.some((item) => nonEmptyText(item.template_id) === null)) return null;
  return items.map((item) => ({ template_id: item.template_id as string, params: asObject(item.params) ?? {} }));
}

export function quoteBody(databaseId: string, templates: readonly TemplateRequest[], key: string) {
  return { database_id: databaseId, templates, idempotency_key: key };
}

export function submitBody(databaseId: string, templates: readonly TemplateRequest[], quoteId: string, key: string) {
  return { database_id: databaseId, templates, quote_id: quoteId, confirmation: true, idempotency_key: key };
}

/** The dataset id of a submit answer: `dataset_id`, else `result.dataset_id`, else `id`. */
export function datasetIdOfAnswer(answer: unknown): string | null {
  const record = asObject(answer);
  return (
    nonEmptyText(record?.dataset_id) ?? nonEmptyText(asObject(record?.result)?.dataset_id) ?? nonEmptyText(record?.id)
  );
}

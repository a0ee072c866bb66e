/** The research database's template catalogue: availability, supplementary templates and cohort drivers. */

import { asFiniteNumber, asObject, asObjectList, asText, type PlainObject } from "../../values";

/** One entry of the catalogue, read field by field. */
export type Template = PlainObject;

/** The objects of a `templates` list; anything else gives none. */
export function templatesOf(value: unknown): Template[] {
  return asObjectList(value);
}

export function templateIdOf(template: Template | null): string {
  return template === null ? "" : asText(template.template_id);
}

export interface Availability {
  readonly status: string;
  readonly reason: string | null;
  readonly requiresIndex: readonly string[];
}

/** A string is the status itself; an object gives status, reason and the indexes still awaited. */
export function availabilityOf(template: Template): Availability {
  const value = template.availability;
  if (typeof value === "string") return { status: value, reason: null, requiresIndex: [] };
  const record = asObject(value);
  if (record === null) return { status: "—", reason: null, requiresIndex: [] };
  const reason = asText(record.reason);
  const index = Array.isArray(record.requires_index) ? record.requires_index : [];
  return {
    status: asText(record.status, "—"),
    reason: reason === "" ? null : reason,
    requiresIndex: index
      .filter((item) => typeof item === "string" || typeof item === "number" || typeof item === "boolean")
      .map(String),
  };
}

export function isBlocked(template: Template | null): boolean {
  return template !== null && availabilityOf(template).status === "blocked";
}

/** The template's cohort driver: a non-empty id other than its own, else null. */
function cohortDriverOf(template: Template): string | null {
  const driver = asText(template.cohort_driver);
  return driver !== "" && driver !== templateIdOf(template) ? driver : null;
}

export function isSupplementary(template: Template): boolean {
  return template.supplementary === true || cohortDriverOf(template) !== null;
}

/** The chosen template; else the first that is not blocked; else the first; else null. */
export function effectiveTemplate(templates: readonly Template[], chosenId: string): Template | null {
  return (
    templates.find((t) => chosenId !== "" && templateIdOf(t) === chosenId) ??
    templates.find((t) => !isBlocked(t)) ??
    templates[0] ??
    null
  );
}

/** A driver learned from a "cohort_driver_required" refusal, for one template. */
export interface DriverHint {
  readonly templateId: string;
  readonly driverId: string;
}

export interface Driver {
  /** The driver's id, or null without a driver. */
  readonly id: string | null;
  /** Its catalogue entry, or null. */
  readonly template: Template | null;
  /** A driver id the catalogue does not hold. */
  readonly missing: boolean;
}

const NO_DRIVER: Driver = { id: null, template: null, missing: false };

/** The cohort driver attached to the effective template: its own, else the one a refusal named for it. */
export function driverFor(templates: readonly Template[], effective: Template | null, hint: DriverHint | null): Driver {
  if (effective === null) return NO_DRIVER;
  const id =
    cohortDriverOf(effective) ?? (hint !== null && hint.templateId === templateIdOf(effective) ? hint.driverId : null);
  if (id === null) return NO_DRIVER;
  const template = templates.find((t) => templateIdOf(t) === id) ?? null;
  return { id, template, missing: template === null };
}

/** The drop-down entry of a template. */
export function templateOptionLabel(template: Template): string {
  const id = templateIdOf(template);
  const availability = availabilityOf(template);
  let label = isBlocked(template) ? `⛔ ${id} · 不可用（${availability.reason ?? availability.status}） · ` : `${id} · `;
  if (isSupplementary(template)) {
    const driver = cohortDriverOf(template);
    label += `补充模板${driver === null ? "" : `（自动附带驱动 ${driver}）`} · `;
  }
  return label + asText(template.description);
}

/** The delivery area of the platform. */
export interface StorageStatus {
  readonly backend: string;
  readonly healthy: boolean;
  readonly quota_bytes: number;
  readonly used_bytes: number;
  readonly ttl_days: number;
  readonly free_bytes?: number;
  readonly degraded: boolean;
  readonly oldest_expires_at?: string;
}

const finiteOr0 = (value: unknown) => asFiniteNumber(value) ?? 0;

/** The status read from a storage answer (or a quote's `storage`); none for anything but an object. */
export function readStorageStatus(value: unknown): StorageStatus | null {
  const record = asObject(value);
  if (record === null) return null;
  return {
    backend: asText(record.backend, "—"),
    healthy: record.healthy !== false,
    quota_bytes: finiteOr0(record.quota_bytes),
    used_bytes: finiteOr0(record.used_bytes),
    ttl_days: finiteOr0(record.ttl_days),
    ...(typeof record.free_bytes === "number" ? { free_bytes: record.free_bytes } : {}),
    degraded: record.degraded === true,
    ...(typeof record.oldest_expires_at === "string" ? { oldest_expires_at: record.oldest_expires_at } : {}),
  };
}

/** The stored status brought up to date by a quote's; either alone stands. */
export function mergeStorage(stored: StorageStatus | null, fresh: StorageStatus | null): StorageStatus | null {
  if (stored === null) return fresh;
  if (fresh === null) return stored;
  const bytes = fresh.quota_bytes > 0 ? fresh : stored;
  const { free_bytes: _free, oldest_expires_at: _oldest, ...rest } = stored;
  const oldest = fresh.oldest_expires_at ?? stored.oldest_expires_at;
  return {
    ...rest,
    healthy: fresh.healthy,
    degraded: fresh.degraded,
    backend: fresh.backend !== "—" ? fresh.backend : stored.backend,
    ttl_days: fresh.ttl_days > 0 ? fresh.ttl_days : stored.ttl_days,
    quota_bytes: bytes.quota_bytes,
    used_bytes: bytes.used_bytes,
    ...(bytes.free_bytes !== undefined ? { free_bytes: bytes.free_bytes } : {}),
    ...(oldest !== undefined ? { oldest_expires_at: oldest } : {}),
  };
}

/** What the card keeps of the price sheet's dataset export prices. */
export interface ExportPricing {
  readonly cap: number | null;
  readonly transfer_rate: number | null;
  readonly reuse_window_days: number | null;
}

/** Cap, the database's transfer rate (its override, else the default) and the reuse window. */
export function readExportPricing(sheet: unknown, databaseId: string): ExportPricing {
  const exportPrices = asObject(asObject(sheet)?.dataset_export) ?? {};
  const overrides = asObject(exportPrices.transfer_overrides) ?? {};
  const override = Object.hasOwn(overrides, databaseId) ? asFiniteNumber(overrides[databaseId]) : null;
  return {
    cap: asFiniteNumber(exportPrices.cap),
    transfer_rate: override ?? asFiniteNumber(exportPrices.per_gb_transfer_cny),
    reuse_window_days: asFiniteNumber(exportPrices.reuse_window_days),
  };
}

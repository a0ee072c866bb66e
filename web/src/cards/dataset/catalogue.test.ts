import { describe, expect, it } from "vitest";
import {
  availabilityOf,
  driverFor,
  effectiveTemplate,
  isSupplementary,
  mergeStorage,
  readExportPricing,
  readStorageStatus,
  templateOptionLabel,
  type StorageStatus,
  type Template,
} from "./catalogue";
import { parseTimestamp } from "../shared/timestamps";
import { formatCountdown, formatStamp, formatStorageBytes, secondsLeft } from "./format";

const t = (id: string, more: Record<string, unknown> = {}): Template => ({ template_id: id, description: `${id} 说明`, ...more });
const blocked = (id: string, more: Record<string, unknown> = {}) => t(id, { availability: "blocked", ...more });

describe("template availability and drivers", () => {
  it.each<[unknown, ReturnType<typeof availabilityOf>]>([
    ["ready", { status: "ready", reason: null, requiresIndex: [] }],
    [{ status: "blocked", reason: "index_pending", requires_index: ["idx_a", 3, null, {}] }, { status: "blocked", reason: "index_pending", requiresIndex: ["idx_a", "3"] }],
    [{ status: 4, reason: "" }, { status: "—", reason: null, requiresIndex: [] }],
    [undefined, { status: "—", reason: null, requiresIndex: [] }],
  ])("reads availability %j", (availability, expected) => {
    expect(availabilityOf(t("a", { availability }))).toEqual(expected);
  });

  it.each<[string, Template, boolean]>([
    ["marked supplementary", t("a", { supplementary: true }), true],
    ["with a cohort driver", t("a", { cohort_driver: "core" }), true],
    ["naming itself as driver", t("a", { cohort_driver: "a" }), false],
    ["with an empty driver", t("a", { cohort_driver: "" }), false],
    ["plain", t("a"), false],
  ])("counts a template %s as supplementary: %s", (_case, template, expected) => {
    expect(isSupplementary(template)).toBe(expected);
  });

  it.each<[string, Template[], string, string | null]>([
    ["the chosen template", [t("a"), t("b")], "b", "b"],
    ["the first not blocked when the choice is unknown", [blocked("a"), t("b")], "zzz", "b"],
    ["the first not blocked without a choice", [blocked("a"), t("b")], "", "b"],
    ["a blocked chosen template", [blocked("a"), t("b")], "a", "a"],
    ["the first when all are blocked", [blocked("a"), blocked("b")], "", "a"],
    ["none for an empty catalogue", [], "a", null],
  ])("takes %s", (_case, templates, chosen, expected) => {
    expect(effectiveTemplate(templates, chosen)?.template_id ?? null).toBe(expected);
  });

  const catalogue = [t("core"), t("labs", { cohort_driver: "core" }), t("diet", { cohort_driver: "gone" }), t("plain")];

  it.each<[string, string, { templateId: string; driverId: string } | null, { id: string | null; missing: boolean; found: boolean }]>([
    ["the template's own driver", "labs", null, { id: "core", missing: false, found: true }],
    ["a driver absent from the catalogue", "diet", null, { id: "gone", missing: true, found: false }],
    ["no driver for a plain template", "plain", null, { id: null, missing: false, found: false }],
    ["the hinted driver of this template", "plain", { templateId: "plain", driverId: "core" }, { id: "core", missing: false, found: true }],
    ["no hint meant for another template", "plain", { templateId: "labs", driverId: "core" }, { id: null, missing: false, found: false }],
    ["the own driver before a hint", "labs", { templateId: "labs", driverId: "plain" }, { id: "core", missing: false, found: true }],
  ])("attaches %s", (_case, id, hint, expected) => {
    const driver = driverFor(catalogue, effectiveTemplate(catalogue, id), hint);
    expect({ id: driver.id, missing: driver.missing, found: driver.template !== null }).toEqual(expected);
  });

  it.each<[Template, string]>([
    [t("demo"), "demo · demo 说明"],
    [blocked("x", { availability: { status: "blocked", reason: "legal_review_pending" } }), "⛔ x · 不可用（legal_review_pending） · x 说明"],
    [blocked("y"), "⛔ y · 不可用（blocked） · y 说明"],
    [t("labs", { cohort_driver: "core" }), "labs · 补充模板（自动附带驱动 core） · labs 说明"],
    [t("extra", { supplementary: true, description: 7 }), "extra · 补充模板 · "],
  ])("labels the drop-down entry of %j", (template, label) => {
    expect(templateOptionLabel(template)).toBe(label);
  });
});

const status = (fields: Partial<StorageStatus> = {}): StorageStatus => ({
  backend: "s3",
  healthy: true,
  quota_bytes: 100,
  used_bytes: 10,
  ttl_days: 7,
  degraded: false,
  ...fields,
});

describe("the delivery area's status", () => {
  it.each<[unknown, StorageStatus | null]>([
    [undefined, null],
    [null, null],
    ["ok", null],
    [{}, { backend: "—", healthy: true, quota_bytes: 0, used_bytes: 0, ttl_days: 0, degraded: false }],
    [
      { backend: "minio", healthy: false, quota_bytes: 5, used_bytes: Infinity, ttl_days: "7", free_bytes: 5, degraded: true, oldest_expires_at: "2026-01-01T00:00:00" },
      { backend: "minio", healthy: false, quota_bytes: 5, used_bytes: 0, ttl_days: 0, free_bytes: 5, degraded: true, oldest_expires_at: "2026-01-01T00:00:00" },
    ],
  ])("reads %j", (answer, expected) => {
    expect(readStorageStatus(answer)).toEqual(expected);
  });

  it.each<[string, StorageStatus | null, StorageStatus | null, StorageStatus | null]>([
    ["nothing stored takes the new", null, status({ backend: "x" }), status({ backend: "x" })],
    ["nothing new keeps the stored", status(), null, status()],
    ["both missing stays none", null, null, null],
    [
      "health, backend, ttl and bytes from the new",
      status({ free_bytes: 90, oldest_expires_at: "a" }),
      status({ backend: "minio", healthy: false, degraded: true, ttl_days: 3, quota_bytes: 200, used_bytes: 50 }),
      status({ backend: "minio", healthy: false, degraded: true, ttl_days: 3, quota_bytes: 200, used_bytes: 50, oldest_expires_at: "a" }),
    ],
    [
      "the stored bytes, backend and ttl when the new ones say nothing",
      status({ free_bytes: 90 }),
      status({ backend: "—", ttl_days: 0, quota_bytes: 0, used_bytes: 99, free_bytes: 1, oldest_expires_at: "b" }),
      status({ free_bytes: 90, oldest_expires_at: "b" }),
    ],
  ])("merges: %s", (_case, stored, fresh, expected) => {
    expect(mergeStorage(stored, fresh)).toEqual(expected);
  });
});

describe("export prices from the price sheet", () => {
  const sheet = { dataset_export: { cap: 50, per_gb_transfer_cny: 2, transfer_overrides: { nhanes: 0.5 }, reuse_window_days: 30 } };
  it.each<[unknown, string, ReturnType<typeof readExportPricing>]>([
    [sheet, "nhanes", { cap: 50, transfer_rate: 0.5, reuse_window_days: 30 }],
    [sheet, "mimic-iv", { cap: 50, transfer_rate: 2, reuse_window_days: 30 }],
    [sheet, "constructor", { cap: 50, transfer_rate: 2, reuse_window_days: 30 }],
    [{ dataset_export: { cap: "50" } }, "nhanes", { cap: null, transfer_rate: null, reuse_window_days: null }],
    [null, "nhanes", { cap: null, transfer_rate: null, reuse_window_days: null }],
  ])("reads %j for %s", (given, db, expected) => {
    expect(readExportPricing(given, db)).toEqual(expected);
  });
});

describe("formats", () => {
  it.each<[unknown, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536 * 1024, "1.5 MB"],
    [1024 ** 3 * 2.5, "2.50 GB"],
    [Number.NaN, "—"],
    ["12", "—"],
  ])("writes %j bytes as %s", (bytes, text) => {
    expect(formatStorageBytes(bytes)).toBe(text);
  });

  it.each<[number, string]>([
    [0, "00:00"],
    [59, "00:59"],
    [60, "01:00"],
    [3599, "59:59"],
    [3600, "60:00"],
    [-5, "00:00"],
  ])("counts %i seconds down as %s", (seconds, text) => {
    expect(formatCountdown(seconds)).toBe(text);
  });

  it.each<[string, string]>([
    ["2025-03-01T08:00:00", "2025-03-01T08:00:00Z"],
    ["2025-03-01 08:00:00", "2025-03-01T08:00:00Z"],
    ["2025-03-01T16:00:00+08:00", "2025-03-01T08:00:00Z"],
    ["2025-03-01T16:00:00+0800", "2025-03-01T08:00:00Z"],
    ["2025-03-01T08:00:00z", "2025-03-01T08:00:00Z"],
  ])("reads %s as the instant %s", (text, instant) => {
    expect(parseTimestamp(text)).toBe(Date.parse(instant));
  });

  it.each<[unknown]>([[""], ["  "], [null], [42], ["soon"]])("reads %j as no instant", (text) => {
    expect(parseTimestamp(text)).toBeNaN();
  });

  it.each<[unknown, string]>([
    ["", "—"],
    [undefined, "—"],
    ["next week", "next week"],
  ])("shows the stamp %j as %s", (text, shown) => {
    expect(formatStamp(text)).toBe(shown);
  });

  it("shows a zone-less stamp as the local time of that UTC instant", () => {
    const local = new Date(Date.parse("2025-03-01T08:05:00Z"));
    const pad = (n: number) => String(n).padStart(2, "0");
    expect(formatStamp("2025-03-01T08:05:00")).toContain(`${pad(local.getHours())}:${pad(local.getMinutes())}`);
  });

  it.each<[number, number, number]>([
    [10_000, 0, 10],
    [10_000, 9_001, 1],
    [10_000, 10_000, 0],
    [10_000, 20_000, 0],
  ])("leaves whole seconds from expiry %i at %i: %i", (expiry, now, left) => {
    expect(secondsLeft(expiry, now)).toBe(left);
  });
});

import { describe, expect, it } from "vitest";
import { authorizationRecord } from "../../test/authorization";
import { buildCandidate, costLine, isSelectable, readCandidate, shortDecimal, type DatabaseCandidate } from "./candidate";

const entry = (id: string, fields: Record<string, unknown> = {}) => ({
  database_id: id,
  display_name: id.toUpperCase(),
  version: "v1",
  availability: { status: "available", reason: "" },
  entitlement: "open",
  blocked_reasons: [],
  table_count: 4,
  variables: ["a", "b", "c", "d", "e", "f", "g"].map((v) => ({ variable_id: v })),
  data_domains: ["体测", "膳食", "问卷", "实验室", "死亡随访"],
  ...fields,
});

const templates = (fields: Record<string, unknown> = {}) => ({
  tier: "open",
  templates: [{ template_id: "t1", delivery_mode: "rows" }],
  ...fields,
});

const SHEET = {
  dataset_export: {
    base: { open: 0, controlled: 30, template_only: 5 },
    per_100k_rows: 2.5,
    per_100mb: 1.25,
    per_gb_transfer_cny: 0.8,
    transfer_overrides: { "aging-cohorts": 0.35 },
    cap: 200,
    free_rules: [
      { database_id: "nhanes", max_rows: 100000, waive_transfer: true },
      { database_id: "arxiv-metadata", max_rows: null, waive_transfer: false },
    ],
  },
};

const pending = authorizationRecord({ authorization_id: "auth_9", holder_name: "林" });

describe("building a candidate", () => {
  it("reads the catalogue entry, cutting variables to 6 and domains to 4", () => {
    const candidate = buildCandidate(entry("nhanes"), "理由", null, templates(), null, SHEET, null);
    expect(candidate).toMatchObject({
      database_id: "nhanes",
      display_name: "NHANES",
      tier: "open",
      delivery_mode: "rows",
      derived: "open",
      entitlement_status: "open",
      key_variables: ["a", "b", "c", "d", "e", "f"],
      domains: ["体测", "膳食", "问卷", "实验室"],
      template_count: 1,
      table_count: 4,
      authz: null,
      authorization_required: false,
      reason: "理由",
    });
    expect(isSelectable(candidate)).toBe(true);
  });

  it.each<[string, Record<string, unknown> | null, unknown, Partial<DatabaseCandidate>]>([
    [
      "templates before rights before the catalogue",
      templates({ entitlement_status: "ready", database_permission: "L5" }),
      { database_entitlements: { nhanes: "pending" }, database_permissions: { nhanes: "L1" } },
      { entitlement_status: "ready", permission: "L5", derived: "ready_L5" },
    ],
    [
      "rights when the templates say nothing",
      templates(),
      { database_entitlements: { nhanes: "ready" }, database_permissions: { nhanes: "L3" } },
      { entitlement_status: "ready", permission: "L3", derived: "ready · L3" },
    ],
    ["no templates: tier unknown, rows", null, null, { tier: "unknown", delivery_mode: "rows", template_count: 0 }],
    [
      "the first named mode when none is rows",
      templates({ templates: [{ delivery_mode: "" }, { delivery_mode: "aggregate" }, { delivery_mode: "extract" }] }),
      null,
      { delivery_mode: "aggregate" },
    ],
  ])("%s", (_case, answer, rights, expected) => {
    expect(buildCandidate(entry("nhanes"), "", rights, answer, null, null, null)).toMatchObject(expected);
  });

  it.each<[string, Record<string, unknown>, unknown, Partial<DatabaseCandidate>, boolean]>([
    [
      "controlled needs an authorization and delivers the template pack",
      templates({ tier: "controlled" }),
      null,
      { authorization_required: true, delivery_mode: "template_only", derived: "pending", authz: expect.objectContaining({ authorization_id: "auth_9" }) as never },
      true,
    ],
    [
      "rows delivery enabled delivers rows",
      templates({ tier: "controlled", controlled_rows_delivery_enabled: true }),
      null,
      { authorization_required: true, rows_delivery_enabled: true, delivery_mode: "rows" },
      true,
    ],
    [
      "the rights' flag says no authorization is needed; then an unavailable database cannot be chosen",
      templates({ tier: "controlled" }),
      { feature_flags: { controlled_authorization_required: false } },
      { authorization_required: false, delivery_mode: "rows", authz: null },
      false,
    ],
    [
      "the templates' flag wins over the rights'",
      templates({ tier: "controlled", controlled_authorization_required: true }),
      { feature_flags: { controlled_authorization_required: false } },
      { authorization_required: true },
      true,
    ],
  ])("%s", (_case, answer, rights, expected, selectable) => {
    const restricted = entry("mimic-iv", { availability: { status: "restricted", reason: "database_entitlement_required" } });
    const rightsWithPending = { database_entitlements: { "mimic-iv": "pending" }, ...(rights as object) };
    const candidate = buildCandidate(restricted, "", rightsWithPending, answer, null, SHEET, pending);
    expect(candidate).toMatchObject(expected);
    expect(isSelectable(candidate)).toBe(selectable);
  });

  it("a controlled database granted without authorization is chosen directly, with the controlled cost line", () => {
    const candidate = buildCandidate(
      entry("eicu", { availability: { status: "ready" } }),
      "",
      null,
      templates({ tier: "controlled", controlled_authorization_required: false, templates: [{ delivery_mode: "template_only" }, { delivery_mode: "rows" }] }),
      null,
      SHEET,
      pending,
    );
    expect(candidate).toMatchObject({ delivery_mode: "rows", authz: null, cost_text: "基础价 ¥30.00 起 + 档位价 + 传输费 0.8 元/GB" });
    expect(isSelectable(candidate)).toBe(true);
  });

  it.each<[string, Record<string, unknown>, string | null, boolean]>([
    ["a failed templates request", {}, "模板端点超时（timeout）", false],
    ["a deferred tier", { tier: "deferred" }, null, false],
    ["an unavailable open database", { tier: "open" }, null, false],
  ])("%s cannot be chosen", (_case, answer, error, selectable) => {
    const candidate = buildCandidate(entry("seer", { availability: { status: "down" } }), "", null, error === null ? templates(answer) : null, error, SHEET, null);
    expect(isSelectable(candidate)).toBe(selectable);
    if (error !== null) expect(candidate).toMatchObject({ tier: "unknown", templates_error: error });
  });

  it("tolerates a catalogue entry of the wrong shape and reads stored candidates back", () => {
    const candidate = buildCandidate({ database_id: "x", variables: "nope", blocked_reasons: [1, "quota"] }, "", [], "html", null, 7, null);
    expect(candidate).toMatchObject({ display_name: "x", key_variables: [], blocked_reasons: ["quota"], availability_status: "" });
    expect(readCandidate(JSON.parse(JSON.stringify(candidate)))).toEqual(candidate);
    expect(readCandidate({ display_name: "no id" })).toBeNull();
  });
});

describe("cost lines", () => {
  it.each<[string, string, string, boolean, unknown, string, string, boolean]>([
    ["needs an authorization", "mimic-iv", "controlled", true, SHEET, "待 C03 报价（模板包）", "模板包为零行数据，包体极小；最终金额以 C03 报价接口返回值为准。", false],
    ["no sheet", "nhanes", "open", false, null, "待 C03 报价", "价目表未取到，本卡不推算金额；以 C03 报价返回值为准。", false],
    ["a sheet without its export section", "nhanes", "open", false, { version: "1" }, "待 C03 报价", "价目表未取到，本卡不推算金额；以 C03 报价返回值为准。", false],
    [
      "controlled without authorization",
      "eicu",
      "controlled",
      false,
      SHEET,
      "基础价 ¥30.00 起 + 档位价 + 传输费 0.8 元/GB",
      "受控库 · 本产品用户已具备访问权限 · 行级交付。档位价按行数 / 体积计（每 10 万行 ¥2.5、每 100 MB ¥1.25，与基础价合计封顶 ¥200）；传输费按压缩后包体计；最终金额以 C03 报价返回值为准。",
      false,
    ],
    ["a free rule waiving transfer, rows grouped", "nhanes", "open", false, SHEET, "免费（基础价与传输费同免）", "命中价目表 free_rules：waive_transfer = true，行数上限 100,000", true],
    [
      "a free rule keeping transfer",
      "arxiv-metadata",
      "open",
      false,
      SHEET,
      "数据免费 · 传输费 0.8 元/GB",
      "不收数据费，仅按压缩后包体收传输费（价目表 per_gb_transfer_cny）；最终金额以 C03 报价返回值为准。",
      true,
    ],
    [
      "a zero base for the tier with a transfer override",
      "aging-cohorts",
      "open",
      false,
      SHEET,
      "数据免费 · 传输费 0.35 元/GB",
      "不收数据费，仅按压缩后包体收传输费（价目表 transfer_overrides）；最终金额以 C03 报价返回值为准。",
      true,
    ],
    ["otherwise", "other", "deferred", false, SHEET, "待 C03 报价", "价目表传输费 0.8 元/GB；基础价与行数 / 体积档由 C03 报价返回。", false],
  ])("%s", (_case, id, tier, needsAuth, sheet, text, sub, free) => {
    expect(costLine(id, tier, needsAuth, sheet)).toEqual({ cost_text: text, cost_sub: sub, cost_free: free });
  });

  it("writes a controlled base it cannot read by name, and no cap without one", () => {
    const sheet = { dataset_export: { base: {}, per_gb_transfer_cny: 1 } };
    expect(costLine("eicu", "controlled", false, sheet)).toMatchObject({
      cost_text: "基础价（价目表 base.controlled） + 档位价 + 传输费 1 元/GB",
      cost_sub: expect.stringContaining("每 100 MB ¥—）") as never,
    });
  });

  it.each<[unknown, string]>([
    [0.123456, "0.1235"],
    [2.5, "2.5"],
    [3, "3"],
    [null, "—"],
    [Number.NaN, "—"],
  ])("short decimal of %s", (value, expected) => {
    expect(shortDecimal(value)).toBe(expected);
  });
});

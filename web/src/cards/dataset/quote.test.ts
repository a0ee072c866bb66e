import { describe, expect, it } from "vitest";
import type { Driver } from "./catalogue";
import { canQuote, canSubmit, footerMode, quoteCheck, type QuoteGate, type SubmitGate } from "./gates";
import { costBadge, declarationText, expiryView, footerPrice, priceLines, quoteIdNote } from "./panels";
import {
  baseLabel,
  hasBalanceShortfall,
  isFreeQuote,
  isPricedQuote,
  quoteTotal,
  reuseOffer,
  templateLine,
  volumeText,
  type Quote,
} from "./quote";

const NOW = Date.parse("2026-05-01T12:00:00Z");
const NO_DRIVER: Driver = { id: null, template: null, missing: false };
const priced = (more: Record<string, unknown> = {}): Quote => ({
  quote_id: "qt_1",
  status: "quoted",
  charge_status: "chargeable",
  estimated_cost: 9,
  price_breakdown: { base_cny: 5, rows_tier_cny: 2, size_tier_cny: 1, transfer_cny: 1, total_cny: 9, estimated_size_gb: 0.2 },
  expires_at: "2026-05-01T12:10:00",
  ...more,
});
const free = (): Quote =>
  priced({ charge_status: "free_rule", price_breakdown: { base_cny: 0, rows_tier_cny: 0, size_tier_cny: 0, transfer_cny: 0, total_cny: 0, free_rule_hit: "nhanes" } });

describe("reading a quote", () => {
  it.each<[string, Quote, boolean]>([
    ["a reusable status with a dataset", { status: "reusable", reusable: { dataset_id: "ds_1" }, price_breakdown: {} }, true],
    ["no breakdown, whatever the status", { status: "quoted", reusable: { dataset_id: "ds_1" } }, true],
    ["a reusable status without a dataset id", { status: "reusable", reusable: { dataset_id: "" } }, false],
    ["a priced quote that also names a dataset", priced({ reusable: { dataset_id: "ds_1" } }), false],
  ])("%s is a reuse offer: %s", (_case, quote, offered) => {
    expect(reuseOffer(quote) !== null).toBe(offered);
  });

  it("fills a reuse offer's missing package with a dash", () => {
    expect(reuseOffer({ reusable: { dataset_id: "ds_1", finished_at: "2026-04-01T00:00:00" } })).toEqual({
      dataset_id: "ds_1",
      package_id: "—",
      finished_at: "2026-04-01T00:00:00",
      expires_at: "",
    });
  });

  it.each<[string, Quote | null, number, boolean, boolean]>([
    ["a priced quote", priced(), 9, false, true],
    ["a free-rule quote", free(), 0, true, true],
    ["a free-rule quote with a transfer fee", priced({ charge_status: "free_rule", price_breakdown: { transfer_cny: 1, total_cny: 1 } }), 1, false, true],
    ["a zero quote that is not free-rule", priced({ price_breakdown: { total_cny: 0 } }), 0, false, true],
    ["a quote without a breakdown", { estimated_cost: 4 }, 4, false, false],
    ["a breakdown with a text total", priced({ price_breakdown: { total_cny: "9" } }), 0, false, true],
    ["no quote", null, 0, false, false],
  ])("%s totals %d, free %s, priced %s", (_case, quote, total, isFree, isPriced) => {
    expect([quoteTotal(quote), isFreeQuote(quote), isPricedQuote(quote)]).toEqual([total, isFree, isPriced]);
  });

  it.each<[Quote, string]>([
    [{ pricing_breakdown: [{ item: "transfer" }, { item: "base.controlled" }] }, "base.controlled"],
    [{ compliance: { tier: "open" }, delivery_mode: "rows" }, "base.open"],
    [{ compliance: null, delivery_mode: "rows" }, "base.rows"],
  ])("labels the base price of %j as %s", (quote, label) => {
    expect(baseLabel(quote)).toBe(label);
  });

  it.each<[string, Quote, string, ReturnType<typeof templateLine>]>([
    ["rows by template and the sum of its items", { estimated_rows: { core: 1200 }, pricing_breakdown: [{ template_id: "core", cny: 1 }, { template_id: "core", amount: 2.5 }, { template_id: "labs", cny: 9 }] }, "core", { rows: 1200, amount: 3.5 }],
    ["the first numeric amount key of an item", { pricing_breakdown: [{ template_id: "a", cny: "x", amount_cny: 2, amount: 7 }] }, "a", { rows: null, amount: 2 }],
    ["no items of that template", { estimated_rows: 500, pricing_breakdown: [{ template_id: "b", cny: 1 }] }, "a", { rows: null, amount: null }],
  ])("per-template line: %s", (_case, quote, id, line) => {
    expect(templateLine(quote, id)).toEqual(line);
  });

  it.each<[Quote, string | null]>([
    [{ estimated_bytes: 3 * 1024 ** 2, estimate: { rows: 12345, batches: 2, is_exact: true } }, "≈3.0 MB / 12,345 行 / 分 2 批"],
    [{ estimate: { size_mb: 4, is_exact: false }, estimated_rows: { a: 1000, b: 500, c: "x" } }, "≈4 MB / 1,500 行 · 估算"],
    [{ estimated_rows: 10 }, "10 行 · 估算"],
    [{ estimate: {} }, null],
  ])("estimates the volume of %j as %s", (quote, text) => {
    expect(volumeText(quote)).toBe(text);
  });

  it.each<[number, { amount: number } | null, boolean]>([
    [9, { amount: 8.99 }, true],
    [9, { amount: 9 }, false],
    [0, { amount: 0 }, false],
    [9, null, false],
  ])("a total of %d against %j falls short: %s", (total, balance, short) => {
    expect(hasBalanceShortfall(total, balance)).toBe(short);
  });
});

describe("the price panel", () => {
  const driver: Driver = { id: "core", template: { template_id: "core", unit: "person" }, missing: false };
  const labs = { template_id: "labs", unit: "lab" };

  it("lists base, tier, transfer and total for a single template", () => {
    const lines = priceLines(
      priced({ subtotal_cap: 8, pricing_breakdown: [{ item: "base.open" }, { item: "transfer", qty_gb: 1 }], price_breakdown: { base_cny: 5, rows_tier_cny: 3, capped_subtotal_cny: 7, transfer_cny: 1, transfer_rate_cny_per_gb: 1, total_cny: 8, estimated_size_gb: 0.2, waived: true, transfer_waived: true } }),
      null,
      NO_DRIVER,
      null,
    );
    expect(lines.map((l) => [l.label, l.small, l.amount])).toEqual([
      ["基础价", "base.open · charge_status=chargeable · 已豁免", "¥5.00"],
      ["行数 / 体积档位价", "与基础价合计封顶 ¥8.00 · 已封顶至 ¥7.00", "¥3.00"],
      ["传输费", "1 元/GB，按压缩后包体计（预估 0.2 GB，不足 1 GB 按 1 GB 起计），不受封顶约束 · 已豁免", "¥1.00"],
      ["合计", "最终按交付时包体实际字节结算", "¥8.00"],
    ]);
  });

  it.each<[string, Quote, { cap: number | null; transfer_rate: number | null } | null, string, string]>([
    ["no cap anywhere, no rate", priced(), null, "与基础价合计受封顶约束", "按价目表传输单价计，按压缩后包体计（预估 0.2 GB），不受封顶约束"],
    ["the sheet's cap and rate", priced(), { cap: 50, transfer_rate: 0.5 }, "与基础价合计封顶 ¥50.00", "0.5 元/GB，按压缩后包体计（预估 0.2 GB），不受封顶约束"],
    ["a capped subtotal equal to base plus tier", priced({ price_breakdown: { base_cny: 5, rows_tier_cny: 3, capped_subtotal_cny: 8 } }), null, "与基础价合计受封顶约束", "按价目表传输单价计，按压缩后包体计（预估 — GB），不受封顶约束"],
    ["a minimum volume below the estimate", priced({ pricing_breakdown: [{ item: "transfer", qty_gb: 0.1 }] }), null, "与基础价合计受封顶约束", "按价目表传输单价计，按压缩后包体计（预估 0.2 GB），不受封顶约束"],
  ])("tier and transfer with %s", (_case, quote, pricing, tier, transfer) => {
    const lines = priceLines(quote, pricing === null ? null : { ...pricing, reuse_window_days: null }, NO_DRIVER, null);
    expect([lines[1]?.small, lines[2]?.small]).toEqual([tier, transfer]);
  });

  it("shows a free quote as 免费 with the free text and its rule", () => {
    const lines = priceLines(free(), null, NO_DRIVER, null);
    expect(lines[0]?.small).toContain("free_rules 命中 nhanes");
    expect(lines.at(-1)).toMatchObject({ small: "本库数据集导出免费，基础价与传输费同免 · 不写 ledger、无余额门", amount: "免费" });
  });

  it("adds a line per template, driver first, only with a driver", () => {
    const quote = priced({ estimated_rows: { core: 2000, labs: 50 }, pricing_breakdown: [{ template_id: "labs", cny: 2 }] });
    const lines = priceLines(quote, null, driver, labs).filter((l) => l.perTemplate === true);
    expect(lines.map((l) => [l.label, l.small, l.amount])).toEqual([
      ["驱动模板（自动附带）", "core · unit=person · 预估 2,000 行", "计入合计"],
      ["补充模板", "labs · unit=lab · 预估 50 行", "¥2.00"],
    ]);
    expect(priceLines(quote, null, NO_DRIVER, labs).some((l) => l.perTemplate === true)).toBe(false);
  });

  it.each<[string, Quote, number, ReturnType<typeof expiryView>]>([
    ["a zone-less expiry counts down as UTC", priced({ expires_at: "2026-05-01T12:10:00" }), NOW, { text: "剩 10:00", expired: false, counting: true }],
    ["an offset expiry", priced({ expires_at: "2026-05-01T20:00:59+08:00" }), NOW, { text: "剩 00:59", expired: false, counting: true }],
    ["at the expiry", priced({ expires_at: "2026-05-01T12:00:00Z" }), NOW, { text: "已过期", expired: true, counting: true }],
    ["an unreadable expiry", priced({ expires_at: "soon" }), NOW, { text: "soon", expired: false, counting: false }],
    ["no expiry", priced({ expires_at: undefined }), NOW, { text: "—", expired: false, counting: false }],
  ])("%s", (_case, quote, now, view) => {
    expect(expiryView(quote, now)).toEqual(view);
  });

  it.each<[string, Quote, string, string]>([
    ["a priced quote", priced(), "报价 ¥9.00 · 剩 10:00", "我已核对规格并提交抽取；交付前可取消，交付后不退。本次 ¥9.00（charge_status=chargeable）"],
    ["a free quote, expired", { ...free(), expires_at: "2026-05-01T11:00:00Z" }, "免费 · 已过期", "我已核对规格并提交抽取；交付前可取消，交付后不退。本次 免费（charge_status=free_rule）"],
    ["no expiry and no charge status", priced({ expires_at: null, charge_status: null }), "报价 ¥9.00", "我已核对规格并提交抽取；交付前可取消，交付后不退。本次 ¥9.00"],
  ])("footer texts of %s", (_case, quote, price, declaration) => {
    expect([footerPrice(quote, NOW), declarationText(quote)]).toEqual([price, declaration]);
  });

  it.each<[Quote | null, ReturnType<typeof costBadge>]>([
    [null, { kind: "est", text: "待报价" }],
    [{ status: "reusable", reusable: { dataset_id: "d" } }, { kind: "free", text: "不重新报价 · 不扣费" }],
    [free(), { kind: "free" }],
    [priced(), { kind: "q", value: 9 }],
  ])("badges %j", (quote, badge) => {
    expect(costBadge(quote)).toEqual(badge);
  });

  it("shows the request hash by its first 12 characters", () => {
    expect(quoteIdNote(priced({ spec_hash: "0123456789abcdef" }))).toBe("quote_id=qt_1 · spec_hash=0123456789ab… · 改参数需重新报价（重估免费）");
    expect(quoteIdNote(priced({ quote_id: "" }))).toBeNull();
  });
});

describe("the gates", () => {
  const quoteGate = (more: Partial<QuoteGate> = {}): QuoteGate => ({
    effective: { template_id: "a" },
    driver: NO_DRIVER,
    busy: null,
    storage: null,
    templateError: null,
    driverError: null,
    lastErrorCode: null,
    ...more,
  });

  it.each<[string, Partial<QuoteGate>, boolean]>([
    ["everything in order, no storage status", {}, true],
    ["no template", { effective: null }, false],
    ["busy", { busy: "submit" }, false],
    ["an unhealthy delivery area", { storage: { backend: "—", healthy: false, quota_bytes: 0, used_bytes: 0, ttl_days: 0, degraded: false } }, false],
    ["a template form error", { templateError: "参数 a 必填" }, false],
    ["a driver form error", { driverError: "参数 b 必填" }, false],
    ["a standing free-rule violation", { lastErrorCode: "free_rule_violation" }, false],
    ["another standing refusal", { lastErrorCode: "quote_expired" }, true],
    ["a blocked template", { effective: { template_id: "a", availability: "blocked" } }, false],
    ["a blocked driver", { driver: { id: "d", template: { availability: { status: "blocked" } }, missing: false } }, false],
    ["a missing driver", { driver: { id: "d", template: null, missing: true } }, false],
  ])("quoting with %s: %s", (_case, more, open) => {
    expect(canQuote(quoteGate(more))).toBe(open);
  });

  const submitGate = (more: Partial<SubmitGate> = {}): SubmitGate => ({
    quote: priced(),
    busy: null,
    now: NOW,
    lastErrorCode: null,
    declared: true,
    balance: { amount: 100 },
    ...more,
  });

  it.each<[string, Partial<SubmitGate>, boolean]>([
    ["a declared priced quote and enough balance", {}, true],
    ["no declaration", { declared: false }, false],
    ["a quote without a breakdown", { quote: { quote_id: "q", estimated_cost: 1 } }, false],
    ["a reuse offer", { quote: { status: "reusable", reusable: { dataset_id: "d" } } }, false],
    ["busy", { busy: "quote" }, false],
    ["an expired quote", { now: NOW + 601_000 }, false],
    ["a free-rule violation", { lastErrorCode: "free_rule_violation" }, false],
    ["a balance shortfall", { balance: { amount: 1 } }, false],
    ["a free quote and no balance", { quote: free(), balance: { amount: 0 } }, true],
    ["an unknown balance", { balance: null }, true],
  ])("submitting with %s: %s", (_case, more, open) => {
    expect(canSubmit(submitGate(more))).toBe(open);
  });

  it.each<[string, Parameters<typeof footerMode>, ReturnType<typeof footerMode>]>([
    ["a closed card", ["confirmed", priced(), NOW], "done"],
    ["no quote", ["awaiting_user", null, NOW], "none"],
    ["a quote without a breakdown", ["awaiting_user", { estimated_cost: 1 }, NOW], "none"],
    ["a reuse offer", ["awaiting_user", { reusable: { dataset_id: "d" } }, NOW], "reuse"],
    ["a priced quote", ["awaiting_user", priced(), NOW], "priced"],
    ["an expired quote", ["awaiting_user", priced(), NOW + 600_000], "expired"],
  ])("footer for %s", (_case, args, mode) => {
    expect(footerMode(...args)).toBe(mode);
  });

  it.each<[string, Parameters<typeof quoteCheck>, string | null]>([
    ["no template", [null, NO_DRIVER, null, null], "还没有可用模板"],
    ["a template form error first", [{}, { id: "d", template: null, missing: true }, "参数 a 必填", "x"], "参数 a 必填"],
    ["a driver form error", [{}, { id: "d", template: {}, missing: false }, null, "参数 b 必填"], "驱动模板 d：参数 b 必填"],
    ["a missing driver", [{}, { id: "d", template: null, missing: true }, null, null], "模板目录里没有驱动模板 d，无法同批报价"],
    ["nothing in the way", [{}, NO_DRIVER, null, null], null],
  ])("checks before quoting: %s", (_case, args, text) => {
    expect(quoteCheck(...args)).toBe(text);
  });
});

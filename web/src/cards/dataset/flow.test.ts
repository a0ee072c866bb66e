import { afterEach, describe, expect, it, vi } from "vitest";
import type { Card, Project } from "../../projects/model";
import { installFetch, json, routes, text } from "../../test/fakeFetch";
import { cardWith, projectWith } from "../../test/projects";
import { applyReuse, applySubmit, CLEARED_QUOTE, quotedPatch, type Closing } from "./actions";
import { makeDeliveryCard } from "./delivery";
import { openDatasetSpecCard, refreshStorage } from "./flow";
import { databaseIdFor, datasetIdOfAnswer, readSpecData, requestedTemplates, templatesOfSelection, type Selection } from "./model";

afterEach(() => {
  vi.unstubAllGlobals();
});

/** A project held in memory, changed the way the workspace changes it. */
function holder(project: Project = projectWith()) {
  let current = project;
  const toasts: [string, string][] = [];
  return {
    update: (change: (p: Project) => Project) => {
      current = change(current);
    },
    toast: (kind: string, message: string) => {
      toasts.push([kind, message]);
    },
    get project() {
      return current;
    },
    toasts,
  };
}

const candidates = (id: string, status: Card["status"], data: Record<string, unknown>) =>
  cardWith({ id, kind: "db_candidates", status, data });

describe("the card's database", () => {
  it.each<[string, Card[], unknown, string]>([
    ["the seed's database first", [candidates("c1", "confirmed", { database_id: "mimic-iv" })], "seer", "seer"],
    ["the newest confirmed candidates card", [candidates("c1", "confirmed", { database_id: "a" }), candidates("c2", "confirmed", { chosen: "b" })], undefined, "b"],
    ["the keys in their order on one card", [candidates("c1", "confirmed", { selected_database_id: "c", databaseId: "d" })], "", "d"],
    ["past a confirmed card without an id", [candidates("c1", "confirmed", { database_id: "a" }), candidates("c2", "confirmed", { database_id: "" })], undefined, "a"],
    ["not an open candidates card", [candidates("c1", "awaiting_user", { database_id: "a" })], undefined, "nhanes"],
    ["nhanes without any", [], undefined, "nhanes"],
  ])("takes %s", (_case, cards, seed, expected) => {
    expect(databaseIdFor(projectWith({ cards }), seed)).toBe(expected);
  });
});

const CATALOGUE = {
  tier: "open",
  requires_authorization: false,
  entitlement_status: "ready",
  template_registry_version: "2026.04",
  templates: [{ template_id: "demo" }, { template_id: "labs", cohort_driver: "demo" }],
};
const SHEET = { dataset_export: { cap: 20, per_gb_transfer_cny: 1, transfer_overrides: { nhanes: 0 }, reuse_window_days: 14 } };
const TEMPLATES_URL = "GET /api/research/datasets/templates?database_id=nhanes";
const STORAGE_URL = "GET /api/research/datasets/storage-status";

describe("opening the card and loading its catalogue", () => {
  it("opens the card, announces it and loads catalogue, storage and prices together", async () => {
    const sent = installFetch(
      routes({
        [TEMPLATES_URL]: json(200, CATALOGUE),
        [STORAGE_URL]: json(200, { quota_bytes: 100, used_bytes: 5, ttl_days: 7 }),
        "GET /api/pricing/sheet": json(200, SHEET),
      }),
    );
    const h = holder();
    await openDatasetSpecCard(h.project, h.update, h.toast, { template_id: "labs", params: { a: 1 } });
    const card = h.project.cards[0] as Card;
    expect(card).toMatchObject({ kind: "dataset_spec", stage: "routed", status: "awaiting_user", title: "C03 数据集规格", blocking: true, allowChat: false });
    expect(h.project.messages.map((m) => [m.role, m.text, m.cardId])).toEqual([["system", "取数规格（nhanes）", card.id]]);
    expect(sent.map((r) => `${r.method} ${r.url}`).sort()).toEqual(["GET /api/pricing/sheet", STORAGE_URL, TEMPLATES_URL].sort());
    expect(card.data).toMatchObject({
      database_id: "nhanes",
      template_id: "labs",
      params: { a: 1 },
      driver_template_id: null,
      driver_params: {},
      load_error: null,
      tier: "open",
      controlled_authorization_required: true,
      template_registry_version: "2026.04",
      pricing: { cap: 20, transfer_rate: 0, reuse_window_days: 14 },
      storage: { quota_bytes: 100, used_bytes: 5, ttl_days: 7, healthy: true, backend: "—" },
      quote: null,
      summary: "nhanes · 2 个模板",
    });
    expect(h.toasts).toEqual([]);
  });

  it.each<[string, ReturnType<typeof json>, string]>([
    ["a refusal", json(503, { detail: { code: "maintenance", message: "维护中" } }), "维护中（maintenance）"],
    ["an HTML page", text(200, "<html><title>Gateway</title></html>"), "响应不是 JSON（HTTP 200 · Gateway）（invalid_json）"],
  ])("keeps the card open with the error after %s", async (_case, reply, shown) => {
    installFetch(routes({ [TEMPLATES_URL]: reply, [STORAGE_URL]: json(200, {}), "GET /api/pricing/sheet": json(200, SHEET) }));
    const h = holder();
    await openDatasetSpecCard(h.project, h.update, h.toast);
    const card = h.project.cards[0] as Card;
    expect([card.status, card.data.load_error]).toEqual(["awaiting_user", shown]);
    expect(h.toasts).toEqual([["err", `取数模板加载失败：${shown}`]]);
  });

  it("refreshes the storage status, and says so when that fails", async () => {
    installFetch(routes({ [STORAGE_URL]: [json(200, { quota_bytes: 9, healthy: false }), "network-down"] }));
    const h = holder(projectWith({ cards: [cardWith({ id: "card_1", kind: "dataset_spec" })] }));
    await refreshStorage("card_1", h.update, h.toast);
    await refreshStorage("card_1", h.update, h.toast);
    expect(readSpecData(h.project.cards[0] as Card).storage).toMatchObject({ quota_bytes: 9, healthy: false });
    expect(h.toasts).toEqual([["ok", "交付区配额已刷新"], ["err", "配额刷新失败：网络不可达（network_error）"]]);
  });
});

describe("selections and answers", () => {
  const selection: Selection = { template_id: "labs", params: { a: 1 }, driver_template_id: "demo", driver_params: { b: 2 } };

  it("lists the driver first", () => {
    expect(templatesOfSelection(selection)).toEqual([{ template_id: "demo", params: { b: 2 } }, { template_id: "labs", params: { a: 1 } }]);
    expect(templatesOfSelection({ ...selection, driver_template_id: null })).toEqual([{ template_id: "labs", params: { a: 1 } }]);
  });

  it.each<[unknown, unknown]>([
    [[{ template_id: "a", params: { x: 1 } }, { template_id: "b" }], [{ template_id: "a", params: { x: 1 } }, { template_id: "b", params: {} }]],
    [[], null],
    [[{ template_id: "" }], null],
    [[{ template_id: "a" }, "b"], null],
    ["a", null],
  ])("takes the stored request list %j as %j", (stored, expected) => {
    expect(requestedTemplates(stored)).toEqual(expected);
  });

  it.each<[unknown, string | null]>([
    [{ dataset_id: "ds_1", id: "x" }, "ds_1"],
    [{ result: { dataset_id: "ds_2" }, id: "x" }, "ds_2"],
    [{ id: "ds_3" }, "ds_3"],
    [{ dataset_id: "", result: {} }, null],
    [null, null],
  ])("finds the dataset id in %j", (answer, id) => {
    expect(datasetIdOfAnswer(answer)).toBe(id);
  });
});

describe("closing the card", () => {
  const quote = {
    quote_id: "qt_1",
    spec_hash: "abc",
    charge_status: "chargeable",
    delivery_mode: "proxy",
    price_breakdown: { total_cny: 3.5 },
    estimated_cost: 3.5,
  };
  const selection: Selection = { template_id: "labs", params: { a: 1 }, driver_template_id: "demo", driver_params: { b: 2 } };
  const start = () =>
    projectWith({
      stage: "routed",
      cards: [cardWith({ id: "card_spec", kind: "dataset_spec", stage: "routed", data: { database_id: "nhanes", quote } })],
    });
  const closing: Closing = {
    cardId: "card_spec",
    databaseId: "nhanes",
    template: { template_id: "labs", description: "化验" },
    selection,
    templates: templatesOfSelection(selection),
    quote,
  };

  it("records an accepted submit, advances the stage and opens the delivery card", () => {
    const project = applySubmit(start(), closing, { status: "queued", delivery_status: "pending", expires_at: "2026-06-01T00:00:00Z" }, "ds_9");
    const [spec, delivery] = project.cards as [Card, Card];
    expect(spec).toMatchObject({ status: "confirmed", stage: "dataset_quoted", estCostCny: 3.5 });
    expect(spec.resolvedAt).not.toBeNull();
    expect(spec.data).toMatchObject({ dataset_id: "ds_9", submit_status: "queued", delivery_status: "pending", summary: "已提交抽取 · 预估 ¥3.50", quote });
    expect(project.stage).toBe("dataset_quoted");
    expect(project.decisions).toEqual([
      expect.objectContaining({
        seq: 1,
        cardType: "dataset_spec",
        stage: "dataset_quoted",
        source: "user",
        chargedCny: null,
        rationale: "按模板 demo（队列驱动，自动附带）+ labs 抽取 nhanes：化验",
        choice: {
          template_id: "labs",
          params: { a: 1 },
          driver_template_id: "demo",
          driver_params: { b: 2 },
          templates: [{ template_id: "demo", params: { b: 2 } }, { template_id: "labs", params: { a: 1 } }],
          quote_id: "qt_1",
          spec_hash: "abc",
          price_breakdown: { total_cny: 3.5 },
          charge_status: "chargeable",
        },
      }),
    ]);
    expect(delivery).toMatchObject({ kind: "download_location", stage: "dataset_quoted", status: "awaiting_user", title: "C04 交付包下载", blocking: true });
    expect(delivery.data).toEqual({
      dataset_id: "ds_9",
      database_id: "nhanes",
      template_id: "labs",
      template_ids: ["demo", "labs"],
      templates: closing.templates,
      selection: { database_id: "nhanes", ...selection },
      delivery_mode: "proxy",
      reused: false,
      package_id: null,
      expires_at: "2026-06-01T00:00:00Z",
      summary: "等待交付",
    });
    expect(project.messages.at(-1)).toMatchObject({ role: "system", text: "抽取已提交，进入 C04 交付包下载", cardId: delivery.id });
  });

  it("records a free submit without a driver", () => {
    const freeQuote = { ...quote, charge_status: "free_rule", price_breakdown: { base_cny: 0, total_cny: 0 } };
    const plain = { ...closing, quote: freeQuote, selection: { ...selection, driver_template_id: null }, templates: [{ template_id: "labs", params: { a: 1 } }] };
    const project = applySubmit(start(), plain, {}, "ds_9");
    expect(project.cards[0]?.data.summary).toBe("已提交抽取 · 免费");
    expect(project.decisions[0]?.choice).toMatchObject({ driver_template_id: null, driver_params: null });
    expect(project.decisions[0]?.rationale).toBe("按模板 labs 抽取 nhanes：化验");
    expect(project.cards[1]?.data).toMatchObject({ selection: { driver_template_id: null, driver_params: {} }, expires_at: null });
  });

  it("takes over a reuse offer without a charge and opens the delivery card as ready", () => {
    const offer = { dataset_id: "ds_old", package_id: "pkg_1", finished_at: "2026-04-01T08:00:00Z", expires_at: "2026-05-01T08:00:00Z" };
    const project = applyReuse(start(), closing, offer);
    const [spec, delivery] = project.cards as [Card, Card];
    expect(spec).toMatchObject({ status: "confirmed", stage: "dataset_ready", estCostCny: 0 });
    expect(spec.data).toMatchObject({ dataset_id: "ds_old", reused: true, summary: "复用既有数据集 · 不扣费" });
    expect(project.stage).toBe("dataset_ready");
    expect(project.decisions[0]).toMatchObject({
      stage: "dataset_ready",
      chargedCny: 0,
      choice: { template_id: "labs", dataset_id: "ds_old", package_id: "pkg_1", reused: true, driver_template_id: "demo" },
    });
    expect(project.decisions[0]?.rationale).toMatch(/^命中复用窗口，沿用 2026.+ 已交付的同规格数据集，不重新报价、不扣费$/);
    expect(delivery).toMatchObject({ stage: "dataset_ready", data: { reused: true, package_id: "pkg_1", expires_at: "2026-05-01T08:00:00Z", summary: "复用既有交付包" } });
    expect(project.messages.at(-1)).toMatchObject({ text: "复用既有交付包，进入 C04", cardId: delivery.id });
  });

  it("supersedes an open delivery card", () => {
    const open = cardWith({ id: "card_old", kind: "download_location", status: "awaiting_user" });
    const project = applySubmit({ ...start(), cards: [...start().cards, open] }, closing, {}, "ds_9");
    expect(project.cards.find((c) => c.id === "card_old")?.status).toBe("superseded");
  });

  it("hands the delivery card a copy of the selection", () => {
    const mine = { template_id: "x", params: { list: [1] }, driver_template_id: null, driver_params: {} };
    const card = makeDeliveryCard({ datasetId: "d", databaseId: "db", templateId: "x", templates: [], selection: mine, deliveryMode: 3, reused: false });
    (mine.params.list as number[]).push(2);
    expect(card.data).toMatchObject({ selection: { params: { list: [1] } }, delivery_mode: "rows", package_id: null });
  });
});

describe("a quote arriving", () => {
  const selection: Selection = { template_id: "labs", params: { a: 1 }, driver_template_id: null, driver_params: { stale: 1 } };
  it.each<[string, Record<string, unknown>, Record<string, unknown>, number]>([
    ["a priced quote", { status: "quoted", estimated_cost: 2, price_breakdown: { total_cny: 2 } }, { summary: "报价 ¥2.00" }, 2],
    ["a reusable status without a dataset", { status: "reusable", estimated_cost: "x" }, { summary: "命中复用窗口 · 不扣费" }, 0],
  ])("keeps %s with the quoted selection and the submit key", (_case, answer, data, estimate) => {
    const patch = quotedPatch(answer, null, selection, [{ template_id: "labs", params: { a: 1 } }], "submit-1");
    expect(patch.estCostCny).toBe(estimate);
    expect(patch.data).toMatchObject({
      ...data,
      template_id: "labs",
      params: { a: 1 },
      driver_template_id: null,
      driver_params: {},
      submit_key: "submit-1",
      templates_requested: [{ template_id: "labs", params: { a: 1 } }],
      quote: { ...answer, storage: null },
    });
    expect(patch.data).not.toHaveProperty("storage");
  });

  it("merges the quote's storage into the stored one", () => {
    const stored = { backend: "s3", healthy: true, quota_bytes: 10, used_bytes: 1, ttl_days: 7, degraded: false };
    const patch = quotedPatch({ storage: { healthy: false, quota_bytes: 0 } }, stored, selection, [], "k");
    expect(patch.data?.storage).toEqual({ ...stored, healthy: false });
  });

  it("clears the quote and its key", () => {
    expect(CLEARED_QUOTE).toEqual({ estCostCny: null, data: { quote: null, submit_key: null } });
  });
});

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Card } from "../../projects/model";
import { heldReply, installFetch, json, routes, type Reply, type SentRequest } from "../../test/fakeFetch";
import { cardWith, projectWith, storedProject } from "../../test/projects";
import { button, click, settle, typeInto, unmountAll } from "../../test/render";
import { renderCard } from "../../test/renderCard";

const CORE = {
  template_id: "core",
  description: "人口学核心表",
  unit: "person",
  availability: "ready",
  params_schema: { properties: { cycles: { type: "array", enum: ["2015", "2017"], default: ["2017"] } }, required: ["cycles"] },
};
const LABS = {
  template_id: "labs",
  description: "化验",
  cohort_driver: "core",
  availability: "ready",
  params_schema: { age_min: { type: "integer", minimum: 18, default: 20 } },
};
const SPEC_DATA = {
  database_id: "nhanes",
  tier: "open",
  entitlement_status: "ready",
  template_registry_version: "r1",
  templates: [CORE, LABS],
  storage: { backend: "s3", healthy: true, quota_bytes: 100, used_bytes: 10, ttl_days: 7, degraded: false },
  pricing: { cap: 60, transfer_rate: 0.8, reuse_window_days: 30 },
  quote: null,
  summary: "nhanes · 2 个模板",
};

const specCard = (data: Record<string, unknown> = {}): Card =>
  cardWith({ id: "card_spec", kind: "dataset_spec", stage: "routed", title: "C03 数据集规格", data: { ...SPEC_DATA, ...data } });

const priced = (total: number, more: Record<string, unknown> = {}) => ({
  quote_id: `qt_${total}`,
  status: "quoted",
  charge_status: total === 0 ? "free_rule" : "chargeable",
  estimated_cost: total,
  price_breakdown: { base_cny: total, rows_tier_cny: 0, size_tier_cny: 0, transfer_cny: 0, total_cny: total },
  expires_at: new Date(Date.now() + 600_000).toISOString().slice(0, 19),
  ...more,
});

const QUOTE = "POST /api/research/datasets/quote";
const SUBMIT = "POST /api/research/datasets";

function open(table: Record<string, Reply | Reply[]>, data: Record<string, unknown> = {}, balance = { amount: 10 }) {
  const sent = installFetch(routes(table));
  const rendered = renderCard(projectWith({ stage: "routed", cards: [specCard(data)] }), balance);
  return { ...rendered, sent, bodies: (key: string) => sent.filter((r) => `${r.method} ${r.url}` === key).map((r) => r.json as Record<string, unknown>) };
}

function choose(view: HTMLElement, label: string, value: string) {
  const select = [...view.querySelectorAll("label")].find((l) => l.textContent === label)?.control as HTMLSelectElement;
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

const declare = (view: HTMLElement) => click(view.querySelector(".decl input"));
const keyOf = (request: SentRequest | Record<string, unknown> | undefined) => (request as { idempotency_key?: string } | undefined)?.idempotency_key;

beforeEach(() => {
  window.localStorage.clear();
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

describe("the dataset request card", () => {
  it("quotes the driver first with a fresh key each time, and submits twice with one key", async () => {
    const { view, bodies, storedCard, toast, refreshBalance } = open({
      [QUOTE]: [json(200, priced(3)), json(200, priced(4))],
      [SUBMIT]: ["network-down", json(200, { dataset_id: "ds_1", status: "queued" })],
    });
    choose(view, "template_id", "labs");
    expect(view.querySelector('[data-testid="cohort-driver"]')?.textContent).toContain("core");
    click(button(view, "获取报价"));
    await settle();
    typeInto(view.querySelector('[data-param="age_min"] input'), "30");
    expect(storedCard()?.data.quote).toBeNull();
    click(button(view, "获取报价"));
    await settle();

    const quotes = bodies(QUOTE);
    expect(quotes.map((b) => b.templates)).toEqual([
      [{ template_id: "core", params: { cycles: ["2017"] } }, { template_id: "labs", params: { age_min: 20 } }],
      [{ template_id: "core", params: { cycles: ["2017"] } }, { template_id: "labs", params: { age_min: 30 } }],
    ]);
    expect(keyOf(quotes[0])).toMatch(/^quote-[0-9a-f]{32}$/);
    expect(keyOf(quotes[1])).not.toBe(keyOf(quotes[0]));
    const submitKey = storedCard()?.data.submit_key as string;
    expect(submitKey).toMatch(/^submit-[0-9a-f]{32}$/);

    declare(view);
    click(button(view, "提交抽取"));
    expect(bodies(SUBMIT)).toHaveLength(0);
    click(button(view, "再次点击确认提交"));
    await settle();
    expect(toast).toHaveBeenCalledWith("err", "提交失败：网络不可达（network_error）");
    expect(storedCard()?.status).toBe("awaiting_user");
    // The retry is a paid submit too: it waits for its second click.
    click(button(view, "重试"));
    await settle();
    expect(bodies(SUBMIT)).toHaveLength(1);
    click(button(view, "再次点击确认提交"));
    await settle();

    const submits = bodies(SUBMIT);
    expect(submits.map(keyOf)).toEqual([submitKey, submitKey]);
    expect(submits[1]).toMatchObject({ database_id: "nhanes", quote_id: "qt_4", confirmation: true, templates: quotes[1]?.templates });
    const project = storedProject();
    expect(project.cards.map((c) => [c.kind, c.status])).toEqual([["dataset_spec", "confirmed"], ["download_location", "awaiting_user"]]);
    expect(project.stage).toBe("dataset_quoted");
    expect(project.decisions[0]?.choice).toMatchObject({ template_id: "labs", driver_template_id: "core", quote_id: "qt_4" });
    expect(refreshBalance).toHaveBeenCalled();
  });

  it("does not keep a quote that comes back after the parameters were changed", async () => {
    const held = heldReply();
    const sent = installFetch((request) => (request.url.endsWith("/datasets/quote") ? held.reply : "network-down"));
    const { view, storedCard, toast } = renderCard(projectWith({ stage: "routed", cards: [specCard()] }), { amount: 10 });
    choose(view, "template_id", "labs");
    click(button(view, "获取报价"));
    await settle();
    typeInto(view.querySelector('[data-param="age_min"] input'), "30");
    held.release(json(200, priced(3)));
    await settle();
    expect(sent.map((r) => (r.json as { templates?: unknown }).templates)).toEqual([
      [{ template_id: "core", params: { cycles: ["2017"] } }, { template_id: "labs", params: { age_min: 20 } }],
    ]);
    // The quote priced age 20; the form asks for 30: nothing may be submitted on it.
    expect([storedCard()?.data.quote, storedCard()?.data.submit_key ?? null]).toEqual([null, null]);
    expect(toast).toHaveBeenCalledWith("info", "报价期间规格已改动，这次报价未采用，请按新规格重新报价");
    expect(view.querySelector<HTMLInputElement>('[data-param="age_min"] input')?.value).toBe("30");
    expect(button(view, "获取报价")?.disabled).toBe(false);
  });

  it("keeps a validation error beside its field and the quote button disabled", () => {
    const { view, sent } = open({});
    click(button(view, "2017 ✓"));
    expect(view.querySelector('[data-param="cycles"] [role="alert"]')?.textContent).toBe("参数 cycles 至少要选一项");
    expect(button(view, "获取报价")?.disabled).toBe(true);
    expect(sent).toHaveLength(0);
  });

  it("gates a priced quote on the balance and lets a free one through", async () => {
    const short = open({ [QUOTE]: json(200, priced(12)) }, {}, { amount: 10 });
    click(button(short.view, "获取报价"));
    await settle();
    declare(short.view);
    expect(short.view.querySelector('[data-testid="quote-balance-gate"]')?.textContent).toBe("余额不足：需 ¥12.00，当前 ¥10.00；请先充值后再提交，提交按钮已禁用。去充值已充值，刷新");
    expect(button(short.view, "提交抽取")?.disabled).toBe(true);
    unmountAll();

    const free = open({ [QUOTE]: json(200, priced(0)) }, {}, { amount: 0 });
    click(button(free.view, "获取报价"));
    await settle();
    declare(free.view);
    expect(free.view.querySelector('[data-testid="quote-balance-gate"]')).toBeNull();
    expect(free.view.querySelector('[data-testid="footer-price"]')?.textContent).toMatch(/^免费 · 剩 (10:00|09:5\d)$/);
    expect(button(free.view, "提交抽取")?.disabled).toBe(false);
  });

  it("takes over a reuse offer without a submit", async () => {
    const offer = { dataset_id: "ds_old", package_id: "pkg_1", finished_at: "2026-04-01T08:00:00", expires_at: "2026-05-01T08:00:00" };
    const { view, bodies } = open({ [QUOTE]: json(200, { quote_id: "q", status: "reusable", reusable: offer, estimated_cost: 0 }) });
    click(button(view, "获取报价"));
    await settle();
    expect(view.textContent).toContain("已有可复用数据集");
    click(button(view, "直接使用（复用）"));
    const project = storedProject();
    expect(project.stage).toBe("dataset_ready");
    expect(project.cards[1]?.data).toMatchObject({ dataset_id: "ds_old", reused: true, package_id: "pkg_1" });
    expect(bodies(SUBMIT)).toHaveLength(0);
  });

  it("attaches the driver a refusal names and offers to quote again", async () => {
    const refusal = { detail: { code: "cohort_driver_required", message: "需要驱动", template: "core", driver: "labs" } };
    const { view, bodies } = open({ [QUOTE]: [json(422, refusal), json(200, priced(2))] });
    click(button(view, "获取报价"));
    await settle();
    const panel = view.querySelector('[data-testid="cohort-driver-required"]');
    expect(panel?.textContent).toContain("已自动附带 labs");
    click(button(view, "附带驱动模板并重新报价"));
    await settle();
    expect(bodies(QUOTE)[1]?.templates).toEqual([{ template_id: "labs", params: { age_min: 20 } }, { template_id: "core", params: { cycles: ["2017"] } }]);
  });

  it("keeps the submit key through a time-out, stores one the card lacked, and retries with it", async () => {
    vi.useFakeTimers();
    try {
      const quote = { ...priced(2), expires_at: new Date(Date.now() + 3_600_000).toISOString() };
      const { view, bodies, storedCard } = open(
        { [SUBMIT]: ["hang", json(200, { result: { dataset_id: "ds_2" } })] },
        { quote, template_id: "core", params: { cycles: ["2017"] }, templates_requested: [{ template_id: "core", params: { cycles: ["2017"] } }] },
      );
      declare(view);
      click(button(view, "提交抽取"));
      click(button(view, "再次点击确认提交"));
      const key = storedCard()?.data.submit_key;
      expect(key).toMatch(/^submit-[0-9a-f]{32}$/);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(300_000);
      });
      expect(view.querySelector(".errbox")?.textContent).toBe("请求超时（timeout）重试");
      click(button(view, "重试"));
      click(button(view.querySelector(".errbox") as HTMLElement, "再次点击确认提交"));
      await settle();
      expect(bodies(SUBMIT).map(keyOf)).toEqual([key, key]);
      expect(storedProject().cards[1]?.data.dataset_id).toBe("ds_2");
    } finally {
      vi.useRealTimers();
    }
  });

  it("reopens with a seed's template, driver and parameters, and drops values the options no longer offer", () => {
    const seed = { template_id: "labs", params: { age_min: 44 }, driver_template_id: "core", driver_params: { cycles: ["2015", "1999"] } };
    const { view } = open({}, seed);
    expect((view.querySelector("select") as HTMLSelectElement).value).toBe("labs");
    expect((view.querySelector('[data-param="age_min"] input') as HTMLInputElement).value).toBe("44");
    const cycles = [...view.querySelectorAll('[data-param="cycles"] button[aria-pressed="true"]')].map((b) => b.textContent);
    expect(cycles).toEqual(["2015 ✓"]);
  });
});

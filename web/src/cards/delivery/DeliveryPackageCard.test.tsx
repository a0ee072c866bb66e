import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSession } from "../../api/session";
import type { Card, Project } from "../../projects/model";
import { installFetch, json, routes, setPageHidden, type Reply, type SentRequest } from "../../test/fakeFetch";
import { cardWith, projectWith, storedProject } from "../../test/projects";
import { button, click, settle, texts, unmountAll } from "../../test/render";
import { renderCard } from "../../test/renderCard";

const DETAIL = "GET /api/research/datasets/ds_1";
const DESCRIPTOR = "GET /api/research/datasets/ds_1/download";
const SHA = "0123456789abcdef".repeat(4);
const READY = { download_url: "https://p/api/x", package_sha256: SHA, mode: "proxy", size_bytes: 2048, expires_at: "" };

let sent: SentRequest[];

function c04(data: Record<string, unknown> = {}): Card {
  return cardWith({
    id: "card_c04",
    kind: "download_location",
    stage: "dataset_quoted",
    title: "C04 交付包下载",
    data: {
      dataset_id: "ds_1",
      template_id: "nhanes_core",
      selection: { database_id: "nhanes", template_id: "nhanes_core", params: { cycles: ["2017"] }, driver_template_id: null, driver_params: {} },
      ...data,
    },
  });
}

const project = (card: Card): Project =>
  projectWith({ stage: "dataset_quoted", cards: [cardWith({ id: "card_c03", kind: "dataset_spec", stage: "routed", status: "confirmed" }), card] });

function serve(table: Record<string, Reply | readonly Reply[]>) {
  sent = installFetch(routes(table));
}

const polls = () => sent.filter((r) => `${r.method} ${r.url}` === DETAIL).length;

async function drain() {
  for (let i = 0; i < 6; i += 1) await settle();
}

beforeEach(() => {
  setSession("tok_c04", { email: "lin@example.org" });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  window.localStorage.clear();
});

describe("the delivery package card", () => {
  it("follows the job until it succeeds, then keeps the descriptor and inserts C05 before itself", async () => {
    serve({ [DETAIL]: json(200, { status: "succeeded", delivery_status: "delivered" }), [DESCRIPTOR]: json(200, READY) });
    const { view, toast } = renderCard(project(c04()));
    await drain();
    const stored = storedProject();
    expect(stored.cards.map((c) => c.kind)).toEqual(["dataset_spec", "import_check", "download_location"]);
    expect(stored.cards[2]?.data.download).toEqual(READY);
    expect(stored.stage).toBe("dataset_ready");
    expect(toast).toHaveBeenCalledWith("ok", "交付包已就绪");
    expect(view.querySelector("[data-testid=delivery-ready]")?.textContent).toContain("2.0 KB");
    expect(sent.filter((r) => r.url.startsWith("/api/")).every((r) => r.headers.Authorization === "Bearer tok_c04")).toBe(true);
  });

  it.each([
    [false, 3_000],
    [true, 8_000],
  ])("polls every few seconds (hidden %s: %i ms) while the job runs", async (hidden, interval) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    if (hidden) setPageHidden(true);
    serve({ [DETAIL]: json(200, { status: "running", delivery_status: "pending", progress: 0.42 }) });
    const { view } = renderCard(project(c04()));
    await drain();
    expect(polls()).toBe(1);
    expect(view.textContent).toContain(`作业进行中 · 每 ${interval / 1000} 秒刷新一次`);
    expect(view.textContent).toContain("42%");
    await act(() => vi.advanceTimersByTimeAsync(interval - 1));
    expect(polls()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(polls()).toBe(2);
  });

  it("does not poll a card drawn with its stored descriptor, and shows the job as succeeded", async () => {
    serve({});
    const { view } = renderCard(project(c04({ download: READY })));
    await drain();
    expect(polls()).toBe(0);
    expect(view.textContent).toContain("已成功 · succeeded");
  });

  it("closing before the package is ready says the job goes on without this card", async () => {
    serve({ [DETAIL]: json(200, { status: "running" }) });
    const { view, storedCard } = renderCard(project(c04()));
    await drain();
    click(button(view, "稍后"));
    await drain();
    expect(storedCard("card_c04")?.status).toBe("superseded");
    expect(storedProject().messages.at(-1)?.text).toMatch(/^C04 已「稍后」关闭：取数作业 ds_1 仍在平台侧继续/);
  });

  it("a job stopped by a template limit offers the way back with the same selection", async () => {
    const error = JSON.stringify({ detail: { code: "dataset_limit_exceeded", which: "rows", limit: 1000, rows_seen: 1000, batches_done: 2, batches_total: 4 } });
    serve({ [DETAIL]: json(200, { status: "failed", delivery_status: "pending", error_code: "dataset_limit_exceeded", error }) });
    const { view, storedCard } = renderCard(project(c04()));
    await drain();
    const panel = view.querySelector("[data-testid=dataset-limit]");
    expect(texts(panel as ParentNode, ".kvline b")).toEqual(["which=rows · 行数上限 1,000", "1,000 / 1,000 行（100%）", "2 / 4 批（停在第 3 批）"]);
    expect(panel?.textContent).toContain("缩小参数：少选几个 cycles。交付包不会产生");
    expect(panel?.textContent).toContain("沿用：nhanes_core · 参数 cycles=[1]");
    click(button(view, "回 C03 调整参数（沿用本次选择）"));
    await drain();
    const stored = storedProject();
    expect(storedCard("card_c04")?.status).toBe("superseded");
    expect(stored.stage).toBe("routed");
    expect(stored.messages.some((m) => m.text.endsWith("按同一选择（nhanes_core）重开 C03 调整参数。"))).toBe(true);
    // A new C03 opens with the same template and parameters.
    expect(stored.cards.at(-1)).toMatchObject({
      kind: "dataset_spec",
      data: { template_id: "nhanes_core", params: { cycles: ["2017"] }, driver_template_id: null },
    });
  });

  it("shows the 402 panel and asks again on 重试交付", async () => {
    const charge: Reply = json(402, { detail: { code: "dataset_charge_pending", message: "扣费未完成" } });
    serve({ [DETAIL]: json(200, { status: "succeeded" }), [DESCRIPTOR]: [charge, json(200, READY)] });
    const { view } = renderCard(project(c04()));
    await drain();
    expect(view.querySelector("[data-testid=delivery-charge]")).not.toBeNull();
    click(button(view, "重试交付"));
    await drain();
    expect(view.querySelector("[data-testid=delivery-ready]")).not.toBeNull();
    expect(view.querySelector("[data-testid=delivery-charge]")).toBeNull();
  });

  it.each([
    ["409", json(409, { detail: { code: "artifact_delivery_pending", message: "未落交付区" } }), "409 artifact_delivery_pending：作业已成功但包体尚未落交付区，停在 delivered 之前。"],
    ["402", json(402, { detail: { code: "dataset_charge_pending", message: "扣费未完成" } }), "402 dataset_charge_pending：交付时扣费未完成，包体暂不可下载。"],
    ["expired", json(410, { detail: { code: "artifact_expired", message: "已过期" } }), "410 artifact_expired：交付包已过有效期，需要重新报价生成。"],
    ["other", json(500, { detail: { code: "boom", message: "平台出错" } }), "取交付描述失败：平台出错（boom）"],
  ])("announces the %s failure panel to screen readers, once", async (_panel, reply, text) => {
    serve({ [DETAIL]: json(200, { status: "succeeded" }), [DESCRIPTOR]: reply });
    const { view } = renderCard(project(c04()));
    await drain();
    const alerts = [...view.querySelectorAll("[role=alert]")];
    expect(alerts).toHaveLength(1);
    expect(alerts[0]?.textContent).toContain(text);
  });

  it.each([
    ["has expired", "artifact_expired", "410 artifact_expired：交付包已过有效期"],
    ["is no longer known", "dataset_not_found", "404 dataset_not_found：平台上已没有这个数据集的交付包"],
  ])("an import whose package %s at the platform offers the way back to C03", async (_case, code, reason) => {
    serve({
      "POST /local/projects/prj_test0001/package": json(200, { job_id: "job_9", status: "queued" }),
      "GET /local/jobs/job_9": json(200, { job_id: "job_9", status: "failed", error: { code, message: "平台没有这个包" } }),
    });
    const { view, storedCard } = renderCard(project(c04({ download: READY })));
    await drain();
    click(button(view, "导入到本机引擎"));
    await drain();
    expect(view.querySelector(".errbox")?.textContent).toContain(`导入本机引擎失败：平台没有这个包（${code}）`);
    const back = view.querySelector("[data-testid=delivery-import-requote]");
    expect(back?.textContent).toContain(reason);
    click(button(back as ParentNode, "回 C03 重新报价"));
    click(button(back as ParentNode, "再点一次确认（4 秒内）"));
    await drain();
    expect(storedProject().stage).toBe("routed");
    expect(storedCard("card_c04")?.status).toBe("superseded");
  });

  it("says so when the card has no dataset id", async () => {
    serve({});
    const { view } = renderCard(project(c04({ dataset_id: "" })));
    await drain();
    expect(view.querySelector(".errbox")?.textContent).toBe("卡片缺少 dataset_id，请回 C03 重新提交取数作业。");
    expect(polls()).toBe(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSession } from "../../api/session";
import type { Balance } from "../../api/platform";
import { installFetch, json } from "../../test/fakeFetch";
import { FLAT_SHEET, SURVEY_CONTEXT } from "../../test/preparation";
import { cardWith, projectWith, storeProjects, storedProject } from "../../test/projects";
import { button, click, settle, unmountAll } from "../../test/render";
import { renderCard } from "../../test/renderCard";

const billing = cardWith({
  id: "card_bill0001",
  kind: "billing",
  stage: "imported",
  title: "C13 付费确认",
  blocking: false,
  allowChat: true,
  data: {
    ...SURVEY_CONTEXT,
    mode: "paywall",
    summary: "第 3 步起 AI 分析 · 待确认",
  },
});

beforeEach(() => {
  setSession("tok", { email: "lin@example.org" });
  installFetch((request) => (request.url === "/api/pricing/sheet" ? json(200, FLAT_SHEET) : "hang"));
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

async function open(balance: Balance | null) {
  const rendered = renderCard(projectWith({ name: "腰围研究", stage: "imported", cards: [billing] }), balance);
  for (let i = 0; i < 4; i += 1) await settle();
  return rendered;
}

const payButton = (view: HTMLElement) => view.querySelector<HTMLButtonElement>(".dfoot .btn.pri, .dfoot .btn.confirm2");
const tick = (view: HTMLElement) => click(view.querySelector(".dfoot .ck input"));

describe("the paid-analysis card", () => {
  it("shows the estimate, refreshes the balance once and gates a balance a cent short", async () => {
    const { view, refreshBalance } = await open({ amount: 4.24 });
    expect(view.querySelector('[data-testid="paywall-estimate-line"]')?.textContent).toBe(
      "从第 3 步起的 AI 智能体按实际用量计费，全流程预估约 ¥3.54；本地计算免费。",
    );
    expect([...view.querySelectorAll(".dbody .kvline")].map((line) => line.textContent)).toEqual(["项目腰围研究", "输入版本ds_raw_1 · 含抽样设计"]);
    expect(view.querySelector('[data-testid="paywall-balance-gate"]')?.textContent).toBe(
      "余额不足：¥4.24 不足以覆盖预估 ¥3.54 × 1.2（需 ¥4.25，缺口 ¥0.01）。去充值（官网）已充值，刷新",
    );
    expect(refreshBalance).toHaveBeenCalledTimes(1);
    tick(view);
    expect(payButton(view)?.disabled).toBe(true);
    click(button(view, "已充值，刷新"));
    expect(refreshBalance).toHaveBeenCalledTimes(2);
  });

  it("confirms the paid path on the second click and opens the cleaning plan in paid mode", async () => {
    const { view, toast } = await open({ amount: 4.25 });
    expect(view.querySelector('[data-testid="paywall-balance-gate"]')).toBeNull();
    expect(payButton(view)?.disabled).toBe(true);
    tick(view);
    click(payButton(view));
    expect(payButton(view)?.textContent).toBe("再点一次确认（4 秒内）");
    expect(storedProject().decisions).toHaveLength(0);
    click(payButton(view));
    await settle();

    const project = storedProject();
    expect(project.cards.map((card) => [card.kind, card.status])).toEqual([
      ["billing", "confirmed"],
      ["cleaning_plan", "generating"],
    ]);
    expect(project.cards[1]?.data).toMatchObject({ dataset_id: "ds_raw_1", ai_mode: "paid", summary: "检测中 · AI 提案可用" });
    expect(project.decisions).toHaveLength(1);
    expect(project.decisions[0]?.choice).toMatchObject({ paywall_confirmed: true, estimate_total_cny: 3.54, balance_cny: 4.25, price_sheet_version: "2026.12-a" });
    expect(toast).toHaveBeenCalledWith("ok", "已确认付费分析");
  });

  it("takes the free path with one click, without the tick or a balance", async () => {
    const { view } = await open(null);
    click(button(view, "走免费路径"));
    await settle();
    expect(button(view, "走免费路径")).toBeNull();
    const project = storedProject();
    expect(project.decisions).toHaveLength(1);
    expect(project.decisions[0]?.choice).toMatchObject({ free_path: true, balance_cny: null, legs: [] });
    expect(project.cards[1]?.data).toMatchObject({ ai_mode: "rules", summary: "检测中 · 规则方案（免费）" });
  });

  it("writes, tells and opens nothing when the card was closed meanwhile", async () => {
    const { view, toast } = await open(null);
    const closed = { ...billing, status: "confirmed" as const };
    storeProjects(projectWith({ name: "腰围研究", stage: "imported", cards: [closed] }));
    click(button(view, "走免费路径"));
    await settle();
    const project = storedProject();
    expect([project.decisions.length, project.cards.length, project.messages.length]).toEqual([0, 1, 0]);
    expect(toast).not.toHaveBeenCalledWith("ok", "已选择免费路径");
  });
});

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { Card, CardKind, Project } from "../projects/model";
import { installFetch, json, routes, type Reply, type SentRequest } from "../test/fakeFetch";
import { cardWith, messageWith, projectWith, storeProjects, storedProject } from "../test/projects";
import { button, click, mount, pressKey, settle, texts, typeInto, unmountAll } from "../test/render";
import { signInWithoutRelay } from "../test/renderCard";
import { WorkspaceScreen } from "./WorkspaceScreen";

const CHAT = "POST /api/ai/v1/chat/completions";
const SHEET = "GET /api/pricing/sheet";

function completion(content: string, charge: number | null, finishReason = "stop", reasoning?: number): Reply {
  return json(200, {
    choices: [{ message: { content }, finish_reason: finishReason }],
    usage: reasoning === undefined ? {} : { completion_tokens_details: { reasoning_tokens: reasoning } },
    ...(charge === null ? {} : { quillmoor_billing: { charged_cny: charge } }),
  });
}

let sent: SentRequest[];

function serve(table: Readonly<Record<string, Reply>>) {
  sent = installFetch(routes(table));
}

beforeEach(() => {
  signInWithoutRelay();
  serve({});
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

async function drain(): Promise<void> {
  for (let i = 0; i < 4; i += 1) await settle();
}

function open(project: Project = projectWith(), balance: { amount: number; plan?: string; currency?: string } | null = { amount: 8.5, plan: "pro" }) {
  storeProjects(project);
  const toast = vi.fn();
  const refreshBalance = vi.fn();
  const onBack = vi.fn();
  const view = mount(
    <WorkspaceScreen projectId={project.id} balance={balance} refreshBalance={refreshBalance} onBack={onBack} toast={toast} />,
  ).container;
  return { view, toast, refreshBalance, onBack };
}

const composer = (view: HTMLElement) => view.querySelector<HTMLTextAreaElement>(".composer textarea");
const chatRequests = () => sent.filter((request) => `${request.method} ${request.url}` === CHAT);
const storedTexts = () => storedProject().messages.map(({ role, text }) => `${role}:${text}`);

function keyDown(element: Element | null, init: KeyboardEventInit) {
  act(() => {
    element?.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
}

async function ask(view: HTMLElement, text: string) {
  typeInto(composer(view), text);
  keyDown(composer(view), { key: "Enter", ctrlKey: true });
  await drain();
}

describe("the chat panel", () => {
  it("sends with Ctrl+Enter but not with Enter alone, with the recent history", async () => {
    serve({ [CHAT]: completion("可以用 **加权 logistic** 回归。", 0.02) });
    const history = Array.from({ length: 24 }, (_, i) => messageWith(i + 1, i % 3 === 2 ? "system" : "user", `消息 ${i + 1}`));
    const { view, refreshBalance } = open(
      projectWith({
        messages: history,
        chargedCny: 0.5,
        cards: [cardWith({ id: "c1", kind: "db_candidates", status: "confirmed", data: { database_id: "mimic-iv" } })],
      }),
    );

    typeInto(composer(view), "用什么模型？");
    keyDown(composer(view), { key: "Enter" });
    await drain();
    expect([chatRequests().length, composer(view)?.value]).toEqual([0, "用什么模型？"]);

    keyDown(composer(view), { key: "Enter", ctrlKey: true });
    expect(composer(view)?.value).toBe("");
    await drain();

    const [request] = chatRequests();
    const lastTwenty = [...history.slice(5), messageWith(25, "user", "用什么模型？")].filter((entry) => entry.role !== "system");
    expect(request?.json).toEqual({
      model: "gpt-5.6-luna",
      messages: [
        { role: "system", content: "你是数据分析助手。用中文简明回答，不要臆造数据集里的具体取值。" },
        { role: "user", content: lastTwenty.map((entry) => entry.text).join("\n") },
      ],
    });
    expect(request?.headers).toMatchObject({ "X-Desktop-Agent-Id": "chat_turn", "X-Desktop-Dataset-Compliance": "controlled" });
    expect(storedTexts().slice(-2)).toEqual(["user:用什么模型？", "assistant:可以用 **加权 logistic** 回归。"]);
    expect(view.querySelector(".msg:not(.user) .bub .md-root strong")?.textContent).toBe("加权 logistic");
    expect(storedProject().chargedCny).toBeCloseTo(0.52, 10);
    expect(refreshBalance).toHaveBeenCalledOnce();
  });

  it("sends with the button and shows the wait while the reply is pending", async () => {
    vi.useFakeTimers();
    let answer: (reply: Reply) => void = () => {};
    sent = installFetch(() => new Promise<Reply>((resolve) => (answer = resolve)));
    const { view } = open();
    typeInto(composer(view), "  你好  \n");
    click(button(view, "发送"));
    await drain();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(view.querySelector('[data-testid="ai-wait"]')?.textContent).toBe("AI 思考中…3 s");
    expect([composer(view)?.disabled, button(view, "发送")?.disabled]).toEqual([true, true]);
    expect(view.querySelector(".msg.user .bub")?.textContent).toBe("你好");

    answer(completion("你好！", null));
    await drain();
    expect(view.querySelector('[data-testid="ai-wait"]')).toBeNull();
    expect(composer(view)?.disabled).toBe(false);
    expect(storedProject().chargedCny).toBe(0);
  });

  it("shows a reply cut at the length limit with the note, and charges the project only", async () => {
    serve({ [CHAT]: completion("第一部分……", 0.04, "length") });
    const { view } = open(projectWith({ chargedCny: 1 }));
    await ask(view, "详细讲讲");
    expect(texts(view, ".chat .sysn")).toEqual(["上一条回复到达模型自身的输出上限被截断，可以说「继续」让它接着写。"]);
    expect(storedProject().chargedCny).toBeCloseTo(1.04, 10);
    expect(storedProject().cards).toEqual([]);
  });

  it("explains a reply without text and still books its charge", async () => {
    serve({ [CHAT]: completion("", 0.03, "length", 2048) });
    const { view, toast } = open();
    await ask(view, "很长的问题");
    const reason = "模型自身的输出上限被推理过程占满（推理 2048 token）";
    expect(toast).toHaveBeenCalledWith("err", `本轮没有正文：${reason}`);
    expect(storedTexts()).toEqual(["user:很长的问题", `system:本轮没有正文返回：${reason}。把问题拆短或重发一次通常即可。`]);
    expect(storedProject().chargedCny).toBe(0.03);
  });

  it("reports a failed call, keeps the question and does not reload the balance", async () => {
    serve({ [CHAT]: json(503, { detail: { code: "model_unavailable", message: "模型暂不可用" } }) });
    const { view, toast, refreshBalance } = open();
    await ask(view, "还在吗");
    expect(toast).toHaveBeenCalledWith("err", "对话失败：模型暂不可用（model_unavailable）");
    expect(storedTexts()).toEqual(["user:还在吗", "system:对话失败：模型暂不可用（model_unavailable）"]);
    expect(refreshBalance).not.toHaveBeenCalled();
    expect(composer(view)?.disabled).toBe(false);
  });

  it("sends nothing for blank text", async () => {
    const { view } = open();
    await ask(view, "  \n ");
    expect([chatRequests().length, storedProject().messages.length]).toEqual([0, 0]);
  });

  it.each<[string, Partial<Card>, boolean]>([
    ["a blocking card without chat disables it", { allowChat: false }, true],
    ["a blocking card that allows chat leaves it usable", { allowChat: true }, false],
  ])("%s", (_case, fields, blocked) => {
    const { view } = open(projectWith({ cards: [cardWith({ id: "c1", kind: "import_check", title: "C05 导入检查", ...fields })] }));
    expect([composer(view)?.disabled, button(view, "发送")?.disabled]).toEqual([blocked, blocked]);
    expect(texts(view, ".chat-blocknote")).toEqual(
      blocked ? ["阻塞卡 C05 导入检查 打开中：请先在主舞台处理它，处理完即可继续对话。"] : [],
    );
    expect(composer(view)?.placeholder).toBe(blocked ? "请先处理主舞台上的卡片" : "向 AI 提问（自由文本不改变卡片状态）…");
  });

  it("keeps the messages in a named log that the keyboard can scroll and that announces new replies", () => {
    const { view } = open(projectWith({ messages: [messageWith(1, "user", "问一句")] }));
    const body = view.querySelector(".chat-body") as HTMLElement;
    expect([body.getAttribute("role"), body.getAttribute("aria-label"), body.getAttribute("tabindex")]).toEqual(["log", "对话记录", "0"]);
  });

  it("shows card announcements as chips and the empty-chat note", () => {
    const empty = open().view;
    expect(texts(empty, ".chat .sysn")).toEqual(["在这里向 AI 提问；自由对话不改变流程卡的状态。"]);
    unmountAll();
    const card = cardWith({ id: "c1", kind: "clarify_qa", status: "rejected", title: "C01 澄清问答", data: { summary: "用户放弃澄清" } });
    const { view } = open(projectWith({ cards: [card], messages: [{ ...messageWith(1, "assistant", "C01 澄清问答"), cardId: "c1" }] }));
    expect(view.querySelector(".cchip")?.className).toBe("cchip gray");
    expect(texts(view, ".cchip > *")).toEqual(["intake", "C01 澄清问答", "用户放弃澄清"]);
  });
});

describe("collapsing the chat", () => {
  let narrow: boolean;
  let listeners: Array<(event: MediaQueryListEvent) => void>;

  beforeEach(() => {
    narrow = false;
    listeners = [];
    vi.stubGlobal("matchMedia", (query: string) => ({
      media: query,
      get matches() {
        return narrow;
      },
      addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.push(listener),
      removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => {
        listeners = listeners.filter((entry) => entry !== listener);
      },
    }));
  });

  const resize = (toNarrow: boolean) => {
    narrow = toNarrow;
    act(() => listeners.forEach((listener) => listener({ matches: toNarrow } as MediaQueryListEvent)));
  };
  const collapsed = (view: HTMLElement) => view.querySelector(".chatpanel")?.classList.contains("collapsed");

  it("follows the window while nothing is stored, and the user's choice from then on", () => {
    narrow = true;
    const { view } = open();
    expect([collapsed(view), view.querySelector(".workbench")?.className]).toEqual([
      true,
      "workbench stage-layout chat-collapsed",
    ]);
    resize(false);
    expect(collapsed(view)).toBe(false);
    resize(true);
    expect(collapsed(view)).toBe(true);

    click(view.querySelector(".chat-rail"));
    expect([collapsed(view), window.localStorage.getItem("velde.chatCollapsed")]).toEqual([false, "0"]);
    resize(true);
    expect(collapsed(view)).toBe(false);
    click(view.querySelector('.chat-head button[aria-label="收起 AI 助手"]'));
    expect([collapsed(view), window.localStorage.getItem("velde.chatCollapsed")]).toEqual([true, "1"]);
  });

  it.each([
    ["1", true],
    ["0", false],
    ["yes", false],
  ])("starts from the stored choice %j", (stored, isCollapsed) => {
    window.localStorage.setItem("velde.chatCollapsed", stored);
    narrow = !isCollapsed;
    const { view } = open();
    expect(collapsed(view)).toBe(isCollapsed);
    const toggle = button(view, isCollapsed ? "💬 打开 AI 助手" : "💬 收起 AI 助手");
    expect([toggle?.getAttribute("aria-pressed"), toggle?.title]).toEqual([
      String(!isCollapsed),
      isCollapsed ? "展开 AI 助手侧栏" : "收起 AI 助手侧栏",
    ]);
  });
});

describe("the stage", () => {
  it("shows only a note for a card that has no screen yet, without the timeline", () => {
    const { view } = open(
      projectWith({
        cards: [
          cardWith({ id: "c0", kind: "clarify_qa", status: "confirmed" }),
          // A kind stored by another version of the interface.
          cardWith({ id: "c1", kind: "future_kind" as CardKind }),
        ],
      }),
    );
    expect(view.querySelector(".stage-inner")?.textContent).toBe("暂无该卡的联调实现：future_kind");
    expect(view.querySelector(".stage-inner code")?.textContent).toBe("future_kind");
  });

  it("offers the entries with the stage", () => {
    const { view } = open(projectWith({ stage: "routed" }));
    expect(view.querySelector(".stage-entries-head p")?.textContent).toBe(
      "当前阶段 已选库 · routed。选一个入口继续流程；卡片会出现在这里。",
    );
    expect(texts(view, ".entry b")).toEqual(["开始澄清", "选数据库", "取数规格"]);
  });

  // A keyboard or screen-reader user follows the work: whatever takes the
  // stage, its heading takes the focus and is scrolled into view.
  it("moves the focus to the start page's heading, to a card's title when it opens, and back when it closes", async () => {
    // The test page has no layout, so it has no scrolling either: note what would be scrolled.
    const scrolled: Element[] = [];
    Object.defineProperty(Element.prototype, "scrollIntoView", {
      configurable: true,
      value(this: Element) {
        scrolled.push(this);
      },
    });
    onTestFinished(() => void delete (Element.prototype as Partial<Element>).scrollIntoView);
    serve({ [CHAT]: "hang" });
    const { view } = open();
    const focused = () => [document.activeElement?.tagName, document.activeElement?.textContent];
    expect(focused()).toEqual(["H2", "没有活动卡"]);

    view.querySelector<HTMLButtonElement>(".entry")?.focus();
    click(view.querySelector(".entry"));
    await drain();
    expect(focused()).toEqual(["H3", "C01 澄清问答 · 第 1/3 轮"]);
    expect(scrolled.at(-1)).toBe(view.querySelector(".dhead"));

    click(button(view, "放弃"));
    click(button(view, "再点一次确认放弃"));
    expect(focused()).toEqual(["H2", "没有活动卡"]);
    expect(scrolled.at(-1)).toBe(view.querySelector(".stage-entries-head"));
  });

  it("leaves the focus where the user works elsewhere, as in the chat, when the stage changes", async () => {
    serve({ [CHAT]: "hang" });
    const { view } = open();
    click(view.querySelector(".entry"));
    await drain();
    composer(view)?.focus();
    click(button(view, "放弃"));
    click(button(view, "再点一次确认放弃"));
    expect(view.querySelector(".stage-entries")).not.toBeNull();
    expect(document.activeElement).toBe(composer(view));
  });

  it("offers to reopen a deferred descriptive-statistics card", () => {
    const deferred = cardWith({ id: "c8", kind: "describe", stage: "described", status: "superseded", data: { deferred: true } });
    const { view, toast } = open(projectWith({ stage: "described", cards: [deferred] }));
    expect(texts(view, ".entry b")).toEqual(["开始澄清", "选数据库", "取数规格", "重开描述统计"]);
    click(view.querySelectorAll(".entry")[3]);
    expect(toast).toHaveBeenCalledWith("info", "C08 描述统计已重开");
    expect(storedProject().cards[0]).toMatchObject({ status: "awaiting_user", data: { deferred: false, summary: "已重开 · 结果保留" } });
    expect(view.querySelector(".stage-entries")).toBeNull();
  });

  it("lists closed cards newest first and folds the list", () => {
    const { view } = open(
      projectWith({
        cards: [
          cardWith({ id: "c1", kind: "clarify_qa", status: "confirmed", title: "C01", data: { summary: "腰围" }, resolvedAt: "bad" }),
          cardWith({ id: "c2", kind: "db_candidates", stage: "routed", status: "rejected", title: "C02", resolvedAt: null }),
        ],
      }),
    );
    expect(texts(view, ".tl-item .t")).toEqual(["C02", "C01"]);
    expect([...view.querySelectorAll(".tl-item")].map((item) => item.className)).toEqual(["tl-item rejected", "tl-item confirmed"]);
    expect(texts(view, ".tl-meta")[1]).toBe("腰围");
    expect(texts(view, ".tl-meta")[0]).toMatch(/^已选库 · \d{2}\/\d{2} \d{2}:\d{2}$/);
    click(view.querySelector(".tl-head"));
    expect([view.querySelector(".tl-list"), view.querySelector(".tl-head")?.getAttribute("aria-expanded")]).toEqual([null, "false"]);
    expect(view.querySelector(".tl-hint")?.textContent).toBe("点击展开");
  });

  it("marks the steps and the navigation by the stage", () => {
    const { view } = open(projectWith({ stage: "dataset_ready", cards: [cardWith({ id: "c1", kind: "clarify_qa", status: "confirmed" })] }));
    const steps = [...view.querySelectorAll(".step")];
    expect(steps.slice(2, 6).map((step) => [step.className, step.textContent])).toEqual([
      ["step done", "✓已报价"],
      ["step on", "4包已就绪"],
      ["step todo", "5已导入"],
      ["step todo", "6已清洗"],
    ]);
    expect(steps[3]?.getAttribute("title")).toBe("dataset_ready · 包已就绪");
    expect(texts(view, ".nav-item .ico").slice(2, 5)).toEqual(["✓", "▶", "·"]);
    expect(texts(view, ".navfoot .kvline")).toEqual(["卡片1", "决策0"]);
  });
});

describe("the title bar and the billing panel", () => {
  const charged = () =>
    projectWith({
      chargedCny: 1.2,
      cards: [
        cardWith({ id: "c2", kind: "db_candidates", stage: "routed", status: "confirmed", title: "C02 选库", chargedCny: 0.3, chargedSource: "estimated", createdAt: "2025-03-05T00:00:00.000Z" }),
        cardWith({ id: "c1", kind: "clarify_qa", status: "confirmed", title: "C01 澄清", chargedCny: 0.4, chargedSource: "ledger", createdAt: "2025-03-04T00:00:00.000Z" }),
        cardWith({ id: "c3", kind: "clarify_qa", status: "rejected", title: "C01 放弃", chargedCny: 0 }),
      ],
    });

  const SHEET_BODY = {
    version: "2025.03",
    effective_charge: {
      app_kind: "data_analysis_desktop",
      basis: "per_1k_tokens",
      flat_rate_model: "gpt-5.6-luna",
      flat_rate_region: "cn",
      models: {
        "gpt-5.6-luna": { input_cny_per_1k: 0.01, output_cny_per_1k: 0.02, source: "flat_rate" },
        "gpt-old": { input_cny_per_1k: 0.5, output_cny_per_1k: 1, source: "model_catalog_fallback" },
      },
    },
    dataset_export: {
      base: { open: 5, controlled: 20, template_only: 0 },
      per_100k_rows: 1,
      per_100mb: 2,
      per_gb_transfer_cny: 0.8,
      transfer_overrides: { "mimic-iv": 1.5 },
      cap: 200,
      reuse_window_days: 30,
      free_rules: [{ database_id: "nhanes", waive_transfer: true }, { database_id: "brfss" }],
    },
  };

  it("names the balance and the project total", () => {
    const { view } = open(charged(), null);
    const billing = button(view, "💳 余额 …");
    expect([billing?.title, billing?.getAttribute("aria-label")]).toEqual([
      "本项目累计 ¥1.20 · 点击查看费用明细",
      "余额 未知，本项目累计 ¥1.20，查看费用明细",
    ]);
    expect(view.querySelector(".apptitle")?.textContent).toBe("Corvanta · 腰围研究");
  });

  it("lists the charged cards and the chat's share, with the price sheet", async () => {
    serve({ [SHEET]: json(200, SHEET_BODY) });
    const { view } = open(charged(), { amount: 8.5, currency: "CNY", plan: "pro" });
    click(button(view, "💳 余额 ¥8.50"));
    await drain();
    const panel = view.querySelector(".billing-panel") as HTMLElement;
    expect(texts(panel, ":scope > .kvline")).toEqual(["余额¥8.50 CNY", "套餐pro"]);
    const rows = [...panel.querySelectorAll('[data-testid="billing-ledger"] tbody tr')].map((row) =>
      [...row.children].map((cell) => cell.textContent),
    );
    expect(rows.map((row) => [row[0], row[1], row[row.length - 1]])).toEqual([
      ["intake · C01 澄清选题澄清", "平台账本", "¥0.40"],
      ["routed · C02 选库已选库", "预估", "¥0.30"],
      ["AI 助手对话", "平台账本", "¥0.50"],
      ["合计", "¥1.20", "¥1.20"],
    ]);
    expect(panel.querySelector("summary")?.textContent).toBe("价目表 · 2025.03");
    expect(texts(panel, "details .kvline").slice(0, 3)).toEqual([
      "app_kinddata_analysis_desktop",
      "basisper_1k_tokens",
      "flat_rate_model / regiongpt-5.6-luna · cn",
    ]);
    expect(texts(panel, "details td .tagm")).toEqual(["flat_rate", "model_catalog_fallback"]);
    expect(texts(panel, "details .kvline").slice(3)).toEqual([
      "基础价（open / controlled / template_only）¥5 / ¥20 / ¥0",
      "每 10 万行 / 每 100 MB¥1 / ¥2",
      "传输费（默认 / 覆盖）¥0.8/GB · mimic-iv ¥1.5/GB",
      "封顶 / 复用窗口¥200 · 30 天",
    ]);
    expect(texts(panel, ".pillrow .tagm")).toEqual(["nhanes 免费 · 传输费同免", "brfss 免费 · 仍收传输费"]);

    const opened = vi.fn();
    vi.stubGlobal("open", opened);
    click(panel.querySelector("a"));
    await drain();
    expect(opened).toHaveBeenCalledWith("https://platform.quillmoor.top/hub?tab=points", "_blank", "noopener,noreferrer");

    click(view.querySelector(".billing-panel .kvline"));
    expect(view.querySelector(".billing-panel")).not.toBeNull();
    click(view.querySelector(".modal-mask"));
    expect(view.querySelector(".billing-panel")).toBeNull();
  });

  it("keeps the ledger when the price sheet fails, and shows no chat row when cards exceed the total", async () => {
    serve({ [SHEET]: json(500, { detail: { code: "sheet_down", message: "价目表不可用" } }) });
    const { view } = open({ ...charged(), chargedCny: 0.5 });
    click(button(view, "💳 余额 ¥8.50"));
    await drain();
    const panel = view.querySelector(".billing-panel") as HTMLElement;
    expect(texts(panel, ".banner-err")).toEqual(["价目表不可用（sheet_down）"]);
    expect(texts(panel, "details .note").filter((text) => text === "读取中…")).toHaveLength(2);
    expect(texts(panel, "tbody tr td:first-child")).toEqual(["intake · C01 澄清选题澄清", "routed · C02 选库已选库", "合计"]);
    click(button(panel, "关闭"));
    expect(view.querySelector(".billing-panel")).toBeNull();
    click(button(view, "💳 余额 ¥8.50"));
    pressKey(document.activeElement, "Escape");
    expect(view.querySelector(".billing-panel")).toBeNull();
  });

  it("says when there is nothing charged", async () => {
    serve({ [SHEET]: json(200, SHEET_BODY) });
    const { view } = open();
    click(button(view, "💳 余额 ¥8.50"));
    await drain();
    expect(view.querySelector('[data-testid="billing-ledger"]')).toBeNull();
    expect(texts(view, ".billing-panel > .note")[0]).toBe("本项目尚无扣费记录。AI 智能体按实际用量计费；本地计算免费。");
  });
});

describe("a project that is gone", () => {
  it("says so and offers the way back", () => {
    storeProjects(projectWith({ id: "prj_someone" }));
    const onBack = vi.fn();
    const view = mount(
      <WorkspaceScreen projectId="prj_missing1" balance={null} refreshBalance={() => {}} onBack={onBack} toast={() => {}} />,
    ).container;
    expect(view.querySelector(".empty h3")?.textContent).toBe("项目不存在");
    click(button(view, "返回列表"));
    expect(onBack).toHaveBeenCalledOnce();
  });
});

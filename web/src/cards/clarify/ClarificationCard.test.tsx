import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Project } from "../../projects/model";
import { heldReply, installFetch, json, routes, type Reply, type SentRequest } from "../../test/fakeFetch";
import { projectWith, storedProject } from "../../test/projects";
import { button, click, settle, texts, typeInto } from "../../test/render";
import { clearCardTest, renderCard, signInWithoutRelay } from "../../test/renderCard";

const CHAT = "POST /api/ai/v1/chat/completions";
const SHEET = "GET /api/pricing/sheet";
const PRICE_SHEET = {
  version: "2025.03",
  agent_defaults: { data_analysis: { intent_clarifier: "gpt-other" } },
  effective_charge: { models: { "gpt-5.6-luna": { input_cny_per_1k: 0.01, output_cny_per_1k: 0.02, source: "flat_rate" } } },
};

/** A chat-completion answer as the platform gives it. */
function completion(content: string, charge: number | string | null, finishReason = "stop"): Reply {
  return json(200, {
    choices: [{ message: { content }, finish_reason: finishReason }],
    ...(charge === null ? {} : { quillmoor_billing: { charged_cny: charge, usage_ledger_id: "led_1" } }),
  });
}

const DRAFT = {
  research_question: "美国成人腰围与自报冠心病的加权关联（待确认）",
  population: "NHANES 成人",
  exposure: "腰围",
  outcome: "自报冠心病",
  design: "",
};

const ROUND_1 = `好的，先问四个问题：
\`\`\`json
${JSON.stringify({
  questions: [
    { qid: "q1_design", text: "研究设计？", kind: "single", options: ["横断面", "队列"], why: "决定选库" },
    { qid: "q1_age", text: "年龄下限？", kind: "number", options: [] },
    { qid: "q1_outcome", text: "结局口径？", kind: "multi", options: ["自报", "诊断", "死亡"] },
    { qid: "q1_note", text: "还有什么限制？", kind: "text", options: [] },
  ],
  intent_draft: DRAFT,
})}
\`\`\``;

const ROUND_2 = JSON.stringify({
  questions: [
    { qid: "q1_design", text: "再确认设计？", kind: "single", options: ["横断面", "队列"] },
    { qid: "q2_weight", text: "权重变量？", kind: "text", options: [] },
  ],
  intent_draft: { ...DRAFT, design: "横断面（待确认）" },
});

const ROUND_3 = JSON.stringify({
  questions: [{ qid: "q3_sens", text: "敏感性分析？", kind: "text", options: [] }],
  intent_draft: { ...DRAFT, research_question: "美国成人腰围与自报冠心病的加权横断面关联", design: "横断面" },
});

let sent: SentRequest[];
let chatReplies: Reply[];

function serve(sheet: Reply = json(200, PRICE_SHEET)) {
  sent = installFetch((request) => {
    const key = `${request.method} ${request.url}`;
    if (key === SHEET) return sheet;
    if (key === CHAT) return chatReplies.shift() ?? "hang";
    return routes({})(request);
  });
}

beforeEach(() => {
  signInWithoutRelay();
  chatReplies = [];
  serve();
});

afterEach(clearCardTest);

/** Lets the fake platform's answers and everything they start run to the end. */
async function drain(): Promise<void> {
  for (let i = 0; i < 6; i += 1) await settle();
}

const IDEA = "美国成人腰围与自报冠心病的加权关联";
const created = () =>
  projectWith({ messages: [{ seq: 1, role: "user", text: IDEA, cardId: null, at: "2025-03-04T05:06:07.000Z" }] });

const open = (project: Project = created()) => renderCard(project);

const question = (view: HTMLElement, qid: string) => view.querySelector<HTMLElement>(`.qa[data-qid="${qid}"]`);
const qids = (view: HTMLElement) => [...view.querySelectorAll(".qa")].map((block) => block.getAttribute("data-qid"));
const twice = (view: HTMLElement, label: string, armed: string) => {
  click(button(view, label));
  click(button(view, armed));
};
const sentChats = () => sent.filter((request) => `${request.method} ${request.url}` === CHAT);
const userPrompt = (index: number) => (sentChats()[index]?.json as { messages: { content: string }[] }).messages[1]?.content;

async function start(view: HTMLElement) {
  click(button(view, "🧭C01 · intake开始澄清intent_clarifier 提问 ≤3 轮，收敛研究问题 / 人群 / 暴露 / 结局 / 设计。"));
  await drain();
}

describe("the clarification card", () => {
  it("runs three rounds, records the decision and moves the project to routed", async () => {
    chatReplies = [completion(ROUND_1, 0.05), completion(ROUND_2, "0.07"), completion(ROUND_3, 0.04)];
    const { view, toast, refreshBalance, storedCard } = open();
    await start(view);

    expect(view.querySelector(".dhead h3")?.textContent).toBe("C01 澄清问答 · 第 1/3 轮");
    expect(view.querySelector(".dbody code")?.textContent).toBe("gpt-5.6-luna");
    expect(qids(view)).toEqual(["q1_design", "q1_age", "q1_outcome", "q1_note"]);
    expect(sentChats()[0]?.json).toMatchObject({ model: "gpt-5.6-luna" });
    expect(sentChats()[0]?.json).not.toHaveProperty("max_tokens");
    expect(sentChats()[0]?.headers).toMatchObject({ "X-Desktop-Agent-Id": "intent_clarifier", "X-Desktop-Dataset-Compliance": "open" });

    // Round 1: one answer of every kind; clicking a chosen single option clears it, clicking again sets it.
    click(button(question(view, "q1_design")!, "队列"));
    click(button(question(view, "q1_design")!, "队列"));
    click(button(question(view, "q1_design")!, "横断面"));
    typeInto(question(view, "q1_age")?.querySelector("input"), " 45 ");
    click(button(question(view, "q1_outcome")!, "自报"));
    click(button(question(view, "q1_outcome")!, "死亡"));
    click(button(question(view, "q1_outcome")!, "诊断"));
    click(button(question(view, "q1_outcome")!, "死亡"));
    typeInto(question(view, "q1_note")?.querySelector("textarea"), "仅限 20 岁以上");
    expect(storedCard()?.data.answers).toEqual({ q1_design: "横断面", q1_age: " 45 ", q1_outcome: ["自报", "诊断"], q1_note: "仅限 20 岁以上" });

    twice(view, "提交本轮回答", "再点一次 · 生成第 2 轮");
    await drain();
    expect(userPrompt(1)).toContain(
      ["- q1_design｜研究设计？ → 横断面", "- q1_age｜年龄下限？ → 45", "- q1_outcome｜结局口径？ → 自报、诊断", "- q1_note｜还有什么限制？ → 仅限 20 岁以上"].join("\n"),
    );

    // Round 2: the reused qid is renamed, so the round-1 answer stays; one skip, one left blank.
    expect(qids(view)).toEqual(["q1_design_r2", "q2_weight"]);
    expect(view.querySelector(".dhead h3")?.textContent).toBe("C01 澄清问答 · 第 2/3 轮");
    click(button(question(view, "q1_design_r2")!, "跳过"));
    expect(button(question(view, "q1_design_r2")!, "队列")?.disabled).toBe(true);
    twice(view, "提交本轮回答", "再点一次 · 生成第 3 轮");
    await drain();
    expect(userPrompt(2)).toContain("- q1_design_r2｜再确认设计？ → 用户跳过，请替他给出默认假设\n- q2_weight｜权重变量？ → 用户跳过");

    // Round 3 is the last: the primary button confirms.
    expect(qids(view)).toEqual(["q3_sens"]);
    expect(texts(view, '[data-testid="clarify-skips"]')).toEqual([
      "已跳过 2 题，将作为 AI 默认假设随汇总带进选库：q1_design_r2、q2_weight",
    ]);
    typeInto(question(view, "q3_sens")?.querySelector("textarea"), "排除孕妇");
    twice(view, "提交并确认", "再点一次 · 确认并进入选库");

    const project = storedProject();
    expect(project.stage).toBe("routed");
    expect(project.chargedCny).toBeCloseTo(0.16, 10);
    expect(project.cards[0]).toMatchObject({
      status: "confirmed",
      title: "C01 澄清问答 · 3/3 轮已确认",
      chargedSource: "ledger",
      data: { round: 3, summary: "美国成人腰围与自报冠心病的加权横断面关联" },
    });
    expect(project.decisions).toEqual([
      expect.objectContaining({
        seq: 1,
        cardType: "clarify_qa",
        stage: "intake",
        source: "ai",
        rationale: "研究问题经 3 轮澄清确定为：美国成人腰围与自报冠心病的加权横断面关联",
        choice: {
          round: 3,
          mode: "answers",
          intent: { ...DRAFT, research_question: "美国成人腰围与自报冠心病的加权横断面关联", design: "横断面" },
          answers: { q1_design: "横断面", q1_age: 45, q1_outcome: ["自报", "诊断"], q1_note: "仅限 20 岁以上", q3_sens: "排除孕妇" },
          skipped: ["q1_design_r2", "q2_weight"],
        },
      }),
    ]);
    expect(project.decisions[0]?.chargedCny).toBeCloseTo(0.16, 10);
    expect(project.messages.map((message) => message.text)).toEqual([
      "美国成人腰围与自报冠心病的加权关联",
      "C01 澄清问答",
      "澄清进入第 2/3 轮",
      "澄清进入第 3/3 轮",
      "阶段 intake → routed",
    ]);
    expect(toast).toHaveBeenCalledWith("ok", "澄清完成，接下来选库（C02）");
    expect(refreshBalance).toHaveBeenCalledTimes(3);
    expect(sentChats()).toHaveLength(3);

    // The stage shows its entries again, the closed card in the timeline and the charge in the billing panel.
    expect(view.querySelector(".stage-entries h2")?.textContent).toBe("没有活动卡");
    expect(texts(view, ".tl-row .t")).toEqual(["C01 澄清问答 · 3/3 轮已确认"]);
    expect(view.querySelector(".step.on")?.textContent).toBe("2已选库");
    click(button(view, "💳 余额 ¥10.00"));
    await drain();
    const ledger = view.querySelector('[data-testid="billing-ledger"]');
    expect([...(ledger?.querySelectorAll("tbody tr") ?? [])].map((row) => row.firstElementChild?.textContent)).toEqual([
      "intake · C01 澄清问答 · 3/3 轮已确认选题澄清",
      "合计",
    ]);
    expect(texts(ledger!, "tbody td.num")).toEqual(["¥0.16", "¥0.16"]);
    expect(view.querySelector(".billing-head .note")?.textContent).toBe("本项目累计 ¥0.16");
  });


  it("ties every answer control to its question, so that each is named by the question's text", async () => {
    chatReplies = [completion(ROUND_1, 0.05)];
    const { view } = open();
    await start(view);
    const nameOf = (control: Element | null | undefined) =>
      (control?.getAttribute("aria-labelledby") ?? "")
        .split(" ")
        .map((id) => document.getElementById(id)?.textContent)
        .join(" ");
    expect([
      nameOf(question(view, "q1_design")?.querySelector(".opts")),
      nameOf(question(view, "q1_age")?.querySelector("input")),
      nameOf(question(view, "q1_outcome")?.querySelector(".opts")),
      nameOf(question(view, "q1_note")?.querySelector("textarea")),
    ]).toEqual(["研究设计？", "年龄下限？", "结局口径？", "还有什么限制？"]);
    expect(question(view, "q1_design")?.querySelector(".opts")?.getAttribute("role")).toBe("group");
  });
  it("confirms a first round that brings only a draft", async () => {
    const long = "美国 20 岁以上成人腰围（按性别分层）与自报冠心病之间的加权横断面关联";
    chatReplies = [completion(JSON.stringify({ questions: [], intent_draft: { ...DRAFT, research_question: long } }), 0.02)];
    const { view } = open();
    await start(view);
    expect(texts(view, ".dbody .note")[0]).toBe("模型认为信息已经足够，本轮没有追问。核对下方草案后确认即可进入选库。");
    expect(texts(view, '[data-testid="intent-draft"] .kvline b')).toEqual([
      long,
      "NHANES 成人",
      "腰围",
      "自报冠心病",
      "（设计未定）",
    ]);
    twice(view, "确认研究问题", "再点一次 · 确认并进入选库");
    expect(storedProject().decisions[0]).toMatchObject({
      choice: { round: 1, mode: "answers" },
      rationale: `研究问题经 1 轮澄清确定为：${long}`,
    });
    expect(storedProject().cards[0]?.data.summary).toBe(`${long.slice(0, 34)}…`);
  });

  it.each<[string, Reply, string]>([
    [
      "a reply that is not JSON",
      completion("抱歉，我无法给出 JSON。", 0.03),
      "第 1 轮模型返回的不是可解析的 JSON。本次用量已计入，可核对下方原文后重新生成。",
    ],
    [
      "a reply without text",
      completion("", 0.03, "length"),
      "第 1 轮模型只返回了思考过程、没有正文（输出配额被思考占满）。本次用量已计入，请重新生成。",
    ],
  ])("keeps the charge of %s and regenerates the same round", async (_case, bad, error) => {
    chatReplies = [bad, completion(ROUND_1, 0.05)];
    const { view } = open();
    await start(view);
    expect(storedProject().cards[0]).toMatchObject({ status: "needs_review", chargedCny: 0.03 });
    expect(view.querySelector(".errbox")?.textContent).toBe(error);
    expect(button(view.querySelector(".errbox")!, "重试")).toBeNull();
    expect(storedProject().chargedCny).toBe(0.03);
    click(view.querySelector(".dfoot .btn.pri"));
    expect(view.querySelector(".dfoot .btn.pri")?.textContent).toBe("再点一次 · 重新生成");
    click(view.querySelector(".dfoot .btn.pri"));
    await drain();
    expect(qids(view)).toEqual(["q1_design", "q1_age", "q1_outcome", "q1_note"]);
    expect(storedProject().chargedCny).toBeCloseTo(0.08, 10);
    expect(userPrompt(1)).toContain("现在是第 1 轮");
  });

  it("reports a failed call without charging and offers the same round again", async () => {
    chatReplies = [json(500, { detail: { code: "upstream_error", message: "模型服务异常" } })];
    const { view, toast } = open();
    await start(view);
    expect(storedProject().cards[0]).toMatchObject({
      status: "needs_review",
      chargedCny: null,
      data: { error: "模型服务异常（upstream_error）", summary: "生成失败，待重试" },
    });
    expect(toast).toHaveBeenCalledWith("err", "澄清问题生成失败：模型服务异常（upstream_error）");
    expect(storedProject().messages.filter((message) => message.cardId !== null)).toHaveLength(1);
    expect(button(view, "重新生成第 1 轮")?.disabled).toBe(false);
  });

  it("shown again while a round is asked for, waits for that one paid call and shows its questions", async () => {
    const held = heldReply();
    sent = installFetch((request) => (`${request.method} ${request.url}` === CHAT ? held.reply : json(200, PRICE_SHEET)));
    const first = open();
    await start(first.view);
    const { view } = first.showAgain();
    await drain();
    expect(view.querySelector(".dbody .chip")?.textContent).toBe("⏳ 正在生成第 1 轮问题…");
    expect(button(view, "生成中…")?.disabled).toBe(true);

    held.release(completion(ROUND_1, 0.05));
    await drain();
    expect(qids(view)).toEqual(["q1_design", "q1_age", "q1_outcome", "q1_note"]);
    expect([sentChats().length, storedProject().chargedCny]).toEqual([1, 0.05]);
  });

  it("lets a late reply to an abandoned card add only its charge", async () => {
    let answer: (reply: Reply) => void = () => {};
    installFetch((request) => {
      if (`${request.method} ${request.url}` === CHAT) return new Promise<Reply>((resolve) => (answer = resolve));
      return json(200, PRICE_SHEET);
    });
    const { view, toast } = open();
    await start(view);
    expect(view.querySelector(".dbody .chip")?.textContent).toBe("⏳ 正在生成第 1 轮问题…");
    expect(button(view, "生成中…")?.disabled).toBe(true);

    twice(view, "放弃", "再点一次确认放弃");
    expect(toast).toHaveBeenCalledWith("info", "已放弃本次澄清。");
    answer(completion(ROUND_1, 0.05));
    await drain();

    const project = storedProject();
    expect(project.cards[0]).toMatchObject({ status: "rejected", chargedCny: 0.05, data: { summary: "用户放弃澄清", questions: [] } });
    expect([project.chargedCny, project.stage, project.decisions]).toEqual([0.05, "intake", []]);
    expect(project.messages.map((message) => message.text)).toEqual([
      IDEA,
      "澄清已放弃，可重新开始 C01。",
    ]);
    expect(view.querySelector(".stage-entries")).not.toBeNull();
  });

  it("without the acknowledgement only explains, while the defaults still confirm", async () => {
    chatReplies = [completion(ROUND_1, 0.05)];
    const { view, toast } = open();
    await start(view);
    click(view.querySelector(".dfoot input[type=checkbox]"));
    click(button(view, "提交本轮回答"));
    click(button(view, "提交本轮回答"));
    expect(toast.mock.calls.filter(([kind]) => kind === "info")).toEqual([
      ["info", "请先勾选计费知悉，再提交本轮回答。"],
      ["info", "请先勾选计费知悉，再提交本轮回答。"],
    ]);
    expect(sentChats()).toHaveLength(1);

    twice(view, "按 AI 默认假设", "再点一次 · 采纳草案");
    expect(toast).toHaveBeenCalledWith("ok", "已按 AI 默认假设收敛，接下来选库（C02）");
    expect(storedProject().decisions[0]).toMatchObject({
      choice: { round: 1, mode: "defaults", skipped: ["q1_design", "q1_age", "q1_outcome", "q1_note"] },
      rationale: `研究问题经 1 轮澄清确定为：${DRAFT.research_question}`,
    });
    expect(storedProject().stage).toBe("routed");
  });

  it("names the alias even when no price sheet can be loaded", async () => {
    serve("network-down");
    chatReplies = [completion(ROUND_1, 0.05)];
    const { view } = open();
    await start(view);
    expect(sentChats()[0]?.json).toMatchObject({ model: "gpt-5.6-luna" });
    expect(qids(view)).toHaveLength(4);
  });

  it("goes through the engine's relay when the engine takes the job", async () => {
    window.localStorage.removeItem("velde.useAiJobs");
    const relayed = JSON.parse((completion(ROUND_1, 0.05) as { body: string }).body) as unknown;
    sent = installFetch(
      routes({
        [SHEET]: json(200, PRICE_SHEET),
        "POST /local/ai/jobs": json(200, { job_id: "job_1" }),
        "GET /local/ai/jobs/job_1": json(200, { status: "done", http_status: 200, result: relayed }),
      }),
    );
    const { view } = open();
    await start(view);
    expect(qids(view)).toEqual(["q1_design", "q1_age", "q1_outcome", "q1_note"]);
    expect(sent.find((request) => request.url === "/local/ai/jobs")?.json).toMatchObject({
      kind: "chat",
      path: "/ai/v1/chat/completions",
      body: { model: "gpt-5.6-luna" },
    });
    expect(storedProject().chargedCny).toBe(0.05);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import {
  installFetch,
  json,
  routes,
  setPageHidden,
  text,
  watch,
  type Reply,
  type SentRequest,
} from "../test/fakeFetch";
import { setSession } from "./session";

// The relay keeps page-wide state (the warning flag, the call counter), so
// every test loads the modules afresh.
let ai: typeof import("./ai");
let errors: typeof import("./errors");
let topup: typeof import("./topup");
let warn: MockInstance<typeof console.warn>;

beforeEach(async () => {
  vi.resetModules();
  ai = await import("./ai");
  errors = await import("./errors");
  topup = await import("./topup");
  vi.useFakeTimers();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  setSession("tok", { email: "lin@example.org" });
});

const cleanups: Array<() => void> = [];
afterEach(() => {
  cleanups.splice(0).forEach((cleanup) => cleanup());
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

const SUBMIT = "POST /local/ai/jobs";
const STATUS = "GET /local/ai/jobs/j%2F1";
const CANCEL = "DELETE /local/ai/jobs/j%2F1";
const DIRECT = "POST /api/ai/v1/chat/completions";

const ACCEPTED = json(200, { job_id: "j/1" });
const RUNNING = json(200, { status: "running" });
const DONE = json(200, { status: "done", http_status: 200, result: { choices: [] } });
const CANCELLED = json(200, { cancelled: true });
const STATUS_DOWN = json(500, { detail: { code: "engine_busy", message: "引擎忙" } });

function count(sent: readonly SentRequest[], route: string): number {
  return sent.filter(({ method, url }) => `${method} ${url}` === route).length;
}

function callChat(options: Partial<import("./ai").AiCallOptions> = {}) {
  return watch(ai.callPlatformAi("chat", "/ai/v1/chat/completions", { body: { model: "m" }, ...options }));
}

describe("callPlatformAi through the engine's relay", () => {
  it("goes straight to the platform when the relay is switched off, without progress", async () => {
    window.localStorage.setItem("velde.useAiJobs", "0");
    const sent = installFetch(routes({ [DIRECT]: json(200, { direct: true }) }));
    const onProgress = vi.fn();
    const call = callChat({ onProgress });
    await vi.advanceTimersByTimeAsync(0);
    expect(call.value()).toEqual({ direct: true });
    expect(sent.map(({ method, url }) => `${method} ${url}`)).toEqual([DIRECT]);
    expect(onProgress).not.toHaveBeenCalled();
  });

  it.each<[string, Reply, string]>([
    ["answers 404", json(404, { detail: "Not Found" }), "http_404 HTTP 404"],
    ["is not running", "network-down", "engine_unreachable HTTP 0"],
    ["returns no job id", json(200, { job_id: "" }), "bad_job HTTP 0"],
    ["does not answer in 15 s", "hang", "timeout HTTP 0"],
  ])("when the engine %s, warns once per page load and sends every call direct", async (_case, refusal, reason) => {
    const sent = installFetch(routes({ [SUBMIT]: refusal, [DIRECT]: json(200, { direct: true }) }));
    for (let i = 0; i < 2; i += 1) {
      const call = callChat();
      await vi.advanceTimersByTimeAsync(15_000);
      expect(call.value()).toEqual({ direct: true });
    }
    expect(count(sent, SUBMIT)).toBe(2);
    expect(count(sent, DIRECT)).toBe(2);
    expect(warn.mock.calls).toEqual([[`[aiJobs] 引擎代跑不可用（${reason}），本次及后续改为直连平台`]]);
  });

  it("submits the full platform request for the engine to make", async () => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: DONE }));
    callChat({ headers: { "X-Desktop-Agent-Id": "a" }, timeoutMs: 45_500 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent[0]?.json).toEqual({
      kind: "chat",
      platform_base: "https://platform.quillmoor.top/api",
      path: "/ai/v1/chat/completions",
      headers: { "X-Desktop-Agent-Id": "a", "Content-Type": "application/json", Authorization: "Bearer tok" },
      body: { model: "m" },
      timeout_s: 46,
    });
  });

  it.each([
    [undefined, 300],
    [1_000, 30],
    [30_001, 31],
  ])("with a time-out of %j ms gives the engine %i s", async (timeoutMs, seconds) => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: DONE }));
    callChat({ timeoutMs });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent[0]?.json).toMatchObject({ timeout_s: seconds });
  });

  it("tolerates two failed status polls in a row, counting afresh after a good one", async () => {
    installFetch(
      routes({ [SUBMIT]: ACCEPTED, [STATUS]: [STATUS_DOWN, "network-down", RUNNING, STATUS_DOWN, STATUS_DOWN, DONE] }),
    );
    const onProgress = vi.fn();
    const call = callChat({ onProgress });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(call.value()).toEqual({ choices: [] });
    expect(onProgress.mock.calls.map(([progress]) => progress.status)).toEqual(["running", "done"]);
  });

  it("passes on the third failed status poll in a row, and cancels the job", async () => {
    const third = json(502, { detail: { code: "engine_busy", message: "第三次" } });
    const sent = installFetch(
      routes({ [SUBMIT]: ACCEPTED, [STATUS]: [STATUS_DOWN, STATUS_DOWN, third], [CANCEL]: CANCELLED }),
    );
    const call = callChat();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(call.error()).toMatchObject({ status: 502, code: "engine_busy", message: "第三次" });
    expect(count(sent, STATUS)).toBe(3);
    expect(count(sent, CANCEL)).toBe(1);
  });

  it("reports a job the engine no longer knows as lost at once", async () => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: json(404, { detail: "Not Found" }) }));
    const call = callChat();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(call.error()).toMatchObject({ status: 0, code: "job_lost", message: "本机引擎已重启，AI 请求结果丢失，请重试" });
    expect(count(sent, STATUS)).toBe(1);
  });

  it("gives up 30 s after the caller's time-out and cancels the job once", async () => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: RUNNING, [CANCEL]: CANCELLED }));
    const call = callChat({ timeoutMs: 1_000 });
    await vi.advanceTimersByTimeAsync(31_000);
    expect(call.state()).toBe("pending");
    await vi.advanceTimersByTimeAsync(1_500);
    expect(call.error()).toMatchObject({ status: 0, code: "timeout", message: "请求超时" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(count(sent, CANCEL)).toBe(1);
  });

  it("stops at the caller's abort, cancels the job once and polls no more", async () => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: RUNNING, [CANCEL]: CANCELLED }));
    const controller = new AbortController();
    const call = callChat({ signal: controller.signal });
    await vi.advanceTimersByTimeAsync(2_000);
    const polls = count(sent, STATUS);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(call.error()).toMatchObject({ status: 0, code: "timeout", message: "请求已取消" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(count(sent, CANCEL)).toBe(1);
    expect(count(sent, STATUS)).toBe(polls);
  });

  it("cancels nothing when the caller aborts after the call has ended", async () => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: DONE, [CANCEL]: CANCELLED }));
    const controller = new AbortController();
    const call = callChat({ signal: controller.signal });
    await vi.advanceTimersByTimeAsync(0);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    expect(call.state()).toBe("resolved");
    expect(count(sent, CANCEL)).toBe(0);
  });

  it("sends nothing for a caller that aborted before the call", async () => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [DIRECT]: json(200, {}) }));
    const call = callChat({ signal: AbortSignal.abort() });
    await vi.advanceTimersByTimeAsync(0);
    expect(call.error()).toMatchObject({ code: "timeout", message: "请求已取消" });
    expect(sent).toEqual([]);
  });

  it.each<[string, Reply, number]>([
    ["accepted", ACCEPTED, 1],
    ["refused", json(503, {}), 0],
  ])("after an abort during a submission that the engine %s, cancels what it must and goes nowhere else", async (_case, answer, cancels) => {
    let answerSubmission: (reply: Reply) => void = () => {};
    const submitted = new Promise<Reply>((resolve) => {
      answerSubmission = resolve;
    });
    const rest = routes({ [STATUS]: RUNNING, [CANCEL]: CANCELLED, [DIRECT]: json(200, {}) });
    const sent = installFetch((request) => (`${request.method} ${request.url}` === SUBMIT ? submitted : rest(request)));
    const controller = new AbortController();
    const call = callChat({ signal: controller.signal });
    controller.abort();
    answerSubmission(answer);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(call.error()).toMatchObject({ code: "timeout", message: "请求已取消" });
    expect(count(sent, CANCEL)).toBe(cancels);
    expect(count(sent, STATUS) + count(sent, DIRECT)).toBe(0);
    expect(warn).not.toHaveBeenCalled();
  });

  it("raises the top-up event once for a job done with a 402 balance code", async () => {
    const events: unknown[] = [];
    topup.TopUpEvents.subscribe((event) => events.push(event));
    const detail = { code: "token_balance_insufficient", message: "余额不足" };
    installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: json(200, { status: "done", http_status: 402, result: { detail } }) }));
    const call = callChat();
    await vi.advanceTimersByTimeAsync(0);
    expect(call.error()).toBeInstanceOf(errors.RequestError);
    expect(call.error()).toMatchObject({ status: 402, code: "token_balance_insufficient", message: "余额不足" });
    expect(events).toEqual([expect.objectContaining({ status: 402, code: "token_balance_insufficient" })]);
  });

  it.each<[string, unknown, object]>([
    [
      "a 502 gateway page",
      { status: "done", http_status: 502, result: { raw: "<html><title>Bad Gateway</title></html>" } },
      { status: 502, code: "invalid_json", message: "平台暂时不可用（HTTP 502 · Bad Gateway），可能正在部署或重启，请稍后点重试" },
    ],
    ["no platform status", { status: "done", result: null }, { status: 0, code: "http_0", message: "请求失败（HTTP 0）" }],
    ["an engine error without a record", { status: "error", error: null }, { status: 0, code: "network_error", message: "网络不可达" }],
    ["an engine error of its own", { status: "error", error: { code: "upstream_reset", message: "上游断开" } }, { code: "upstream_reset", message: "上游断开" }],
    ["a platform time-out", { status: "error", error: { code: "timeout", message: "upstream timeout" } }, { code: "timeout", message: "请求超时" }],
  ])("rejects a job that ended with %s", async (_case, state, expected) => {
    installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: json(200, state) }));
    const call = callChat();
    await vi.advanceTimersByTimeAsync(0);
    expect(call.error()).toBeInstanceOf(errors.RequestError);
    expect(call.error()).toMatchObject(expected);
  });

  it.each<[string, unknown, unknown]>([
    ["a JSON answer", { choices: [] }, { choices: [] }],
    ["a raw JSON text", { raw: '{"choices":[]}' }, { choices: [] }],
    ["a raw page", { raw: "<p>Welcome</p>" }, { code: "invalid_json", message: "响应不是 JSON（HTTP 200 · Welcome）" }],
    ["raw beside other members", { raw: "<p>x</p>", id: 1 }, { raw: "<p>x</p>", id: 1 }],
  ])("with expected fields, reads a successful job's result that is %s", async (_case, result, outcome) => {
    installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: json(200, { status: "done", http_status: 200, result }) }));
    const call = callChat({ expect: {} });
    await vi.advanceTimersByTimeAsync(0);
    if (call.state() === "resolved") expect(call.value()).toEqual(outcome);
    else expect(call.error()).toMatchObject(outcome as object);
  });

  it("reports progress in whole seconds, the engine's count when larger", async () => {
    installFetch(
      routes({
        [SUBMIT]: ACCEPTED,
        [STATUS]: [json(200, { status: "queued", elapsed_s: 7.6 }), json(200, { status: "running", elapsed_s: "x" }), DONE],
      }),
    );
    const onProgress = vi.fn();
    callChat({ onProgress });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(onProgress.mock.calls.map(([progress]) => progress)).toEqual([
      { elapsedS: 8, status: "queued", jobId: "j/1" },
      { elapsedS: 2, status: "running", jobId: "j/1" },
      { elapsedS: 3, status: "done", jobId: "j/1" },
    ]);
  });

  it.each([
    ["shown", false, 1_500],
    ["hidden", true, 3_000],
  ])("while the page is %s polls every %i ms", async (_case, hidden, interval) => {
    cleanups.push(setPageHidden(hidden));
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: RUNNING }));
    callChat();
    await vi.advanceTimersByTimeAsync(interval - 1);
    expect(count(sent, STATUS)).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(sent, STATUS)).toBe(2);
  });
});

describe("chatCompletion", () => {
  const ANSWER = {
    choices: [{ message: { content: "你好" }, finish_reason: "stop" }],
    usage: { total_tokens: 9, completion_tokens_details: { reasoning_tokens: 4 } },
    quillmoor_billing: { charged_cny: "0.12", usage_ledger_id: "L1", request_id: "R1" },
  };

  it("sends the desktop headers and the model's messages, with a fresh call id each time", async () => {
    window.localStorage.setItem("velde.useAiJobs", "false");
    const sent = installFetch(routes({ [DIRECT]: json(200, ANSWER) }));
    const messages = [{ role: "user", content: "hi" }] as const;
    await ai.chatCompletion("chat_turn", "alias", messages, { compliance: "controlled" });
    await ai.chatCompletion("chat_turn", "alias", messages, { maxTokens: 64 });
    expect(sent.map((request) => request.json)).toEqual([
      { model: "alias", messages },
      { model: "alias", messages, max_tokens: 64 },
    ]);
    expect(sent[0]?.headers).toMatchObject({
      "X-Desktop-App-Kind": "data_analysis_desktop",
      "X-Desktop-Agent-Id": "chat_turn",
      "X-Desktop-App-Version": "0.1.0",
      "X-Desktop-Dataset-Compliance": "controlled",
      Authorization: "Bearer tok",
    });
    expect(sent[1]?.headers["X-Desktop-Dataset-Compliance"]).toBe("open");
    expect(sent.map((request) => request.headers["X-Desktop-Call-Id"])).toEqual([
      expect.stringMatching(/^chat_turn-[0-9a-z]+-1$/),
      expect.stringMatching(/^chat_turn-[0-9a-z]+-2$/),
    ]);
  });

  it("rejects an answer that is not JSON instead of returning an empty text", async () => {
    window.localStorage.setItem("velde.useAiJobs", "0");
    installFetch(routes({ [DIRECT]: text(200, "<title>Login</title>") }));
    await expect(ai.chatCompletion("a", "m", [])).rejects.toMatchObject({ code: "invalid_json" });
  });

  it.each<[string, unknown, import("./ai").ChatResult]>([
    [
      "a full answer",
      ANSWER,
      {
        text: "你好",
        usage: ANSWER.usage,
        chargedCny: 0.12,
        ledgerId: "L1",
        requestId: "R1",
        finishReason: "stop",
        reasoningTokens: 4,
      },
    ],
    [
      "an answer without billing or choices",
      { usage: { total_tokens: 1 } },
      {
        text: "",
        usage: { total_tokens: 1 },
        chargedCny: null,
        ledgerId: null,
        requestId: null,
        finishReason: null,
        reasoningTokens: null,
      },
    ],
    [
      "odd members",
      { choices: [{ message: { content: null } }], usage: [], quillmoor_billing: { charged_cny: "much" } },
      { text: "", usage: null, chargedCny: null, ledgerId: null, requestId: null, finishReason: null, reasoningTokens: null },
    ],
  ])("reads %s", (_case, answer, result) => {
    expect(ai.readChatAnswer(answer)).toEqual(result);
  });
});

describe("proposeMethods", () => {
  it("relays the proposal with the app version under the caller's members and a 480 s time-out", async () => {
    const sent = installFetch(routes({ [SUBMIT]: ACCEPTED, [STATUS]: DONE }));
    await Promise.all([
      ai.proposeMethods({ goal: "g" }),
      ai.proposeMethods({ goal: "g", app_version: "mine" }),
      vi.advanceTimersByTimeAsync(0),
    ]);
    expect(sent.filter((request) => request.url === "/local/ai/jobs").map((request) => request.json)).toEqual([
      expect.objectContaining({ kind: "method_proposal", path: "/research/desktop/ai/method-proposal", timeout_s: 480, body: { app_version: "0.1.0", goal: "g" } }),
      expect.objectContaining({ body: { app_version: "mine", goal: "g" } }),
    ]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSession } from "../api/session";
import { act } from "react";
import { heldReply, installFetch, json, requestKey, requestsTo, routes, type Reply, type SentRequest } from "../test/fakeFetch";
import { cardWith, contextWith, projectWith, storedProject } from "../test/projects";
import { button, click, settle, texts, typeInto } from "../test/render";
import { clearCardTest, renderCard, signInWithoutRelay } from "../test/renderCard";

let sent: SentRequest[];

const CANDIDATES = {
  task_types: ["regression"],
  families: [{ family_id: "glm", label_zh: "广义线性模型", job_type: "regression", feasibility: "ok", recommended: true, models: [{ model_id: "logit" }] }],
  column_roles: { target: "chd", features: ["age"] },
  memory_check: { ok: true, detail: "够用" },
};
const DATASETS = { datasets: [{ dataset_id: "ds_imp", label: "imputed", columns: [{ name: "chd" }, { name: "age" }], n_rows: 500 }] };

beforeEach(() => {
  setSession("tok", { email: "lin@example.org" });
  sent = installFetch(
    routes({
      "GET /local/projects/prj_test0001": json(200, DATASETS),
      "POST /local/projects/prj_test0001/methods/candidates": json(200, CANDIDATES),
      "GET /api/pricing/sheet": json(200, {}),
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  clearCardTest();
});

async function drain(): Promise<void> {
  for (let i = 0; i < 6; i += 1) await settle();
}

describe("the method selection card's split", () => {
  it("takes a test size only strictly between 0 and 1 and shows the shares", async () => {
    const card = cardWith({ id: "c09", kind: "method_select", stage: "described", status: "generating", data: { ...contextWith(), dataset_id: "" } });
    const { view, storedCard } = renderCard(projectWith({ cards: [card] }));
    await drain();
    const size = view.querySelector<HTMLInputElement>("#split-size")!;
    for (const typed of ["0", "1.5"]) {
      typeInto(size, typed);
      expect(storedCard("c09")?.data.split).toMatchObject({ test_size: 0.2 });
    }
    typeInto(size, "0.25");
    expect(storedCard("c09")?.data.split).toMatchObject({ test_size: 0.25 });
    expect(view.querySelector(".split .note")?.textContent).toMatch(/^75 \/ 25 划分；/);
  });
});

describe("the method selection card's AI proposal", () => {
  const PROPOSE = "POST /api/research/desktop/ai/method-proposal";
  const PROPOSAL = {
    proposal: { analyses: [{ analysis_id: "a1", priority: "primary", family: "glm", job_type: "regression", model_ids: ["logit"], task_spec: { target: "chd", feature_columns: ["age"] } }] },
    ai_request_id: "air_1",
    usage_ledger_id: "led_1",
    quillmoor_billing: { charged_cny: 0.12 },
  };

  it("shown again while the proposal runs, waits for that one paid call and fills the card from it", async () => {
    signInWithoutRelay();
    const held = heldReply();
    const served = routes({
      "GET /local/projects/prj_test0001": json(200, DATASETS),
      "POST /local/projects/prj_test0001/methods/candidates": json(200, CANDIDATES),
      "GET /api/pricing/sheet": json(200, {}),
    });
    sent = installFetch((request) => (requestKey(request) === PROPOSE ? held.reply : served(request)));
    const card = cardWith({ id: "c09", kind: "method_select", stage: "described", status: "generating", data: { ...contextWith(), dataset_id: "" } });
    const first = renderCard(projectWith({ cards: [card] }));
    await drain();
    click(first.view.querySelector(".proposal .ck input"));
    click(button(first.view, "让 AI 提案"));
    click(button(first.view, "再次点击确认发起提案"));
    await drain();

    const { view, storedCard } = first.showAgain();
    await drain();
    expect(view.textContent).toContain("method_selector 正在提案");
    expect(button(view, "让 AI 提案")?.disabled).toBe(true);
    expect(view.querySelector<HTMLInputElement>(".proposal .ck input")?.disabled).toBe(true);

    held.release(json(200, PROPOSAL));
    await drain();
    expect(requestsTo(sent, PROPOSE)).toHaveLength(1);
    expect(storedCard("c09")).toMatchObject({ chargedCny: 0.12, data: { summary: "AI 提案 1 项 · 待确认", proposal_request_id: "air_1" } });
    expect(view.querySelector(".proposal .qa")?.textContent).toContain("glm");
    expect(view.textContent).not.toContain("method_selector 正在提案");
  });
});

describe("the method selection card's column roles", () => {
  it("keeps each role chosen in turn, taking the column out of the features, and drops a feature by its chip", async () => {
    const column = (name: string, fields = {}) => ({ name, dtype: "float64", n_missing: 41, n_unique: 1874, ...fields });
    const columns = [column("chd", { is_target_candidate: true, dtype: "int64", n_missing: 0, n_unique: 2 }), column("seqn", { role: "id" }), column("age"), column("sex"), column("bmi")];
    sent = installFetch(
      routes({
        "GET /local/projects/prj_test0001": json(200, { datasets: [{ dataset_id: "ds_imp", label: "imputed", columns, n_rows: 500 }] }),
        "POST /local/projects/prj_test0001/methods/candidates": json(200, { ...CANDIDATES, column_roles: { target: "chd", features: ["age", "sex", "bmi"] } }),
        "GET /api/pricing/sheet": json(200, {}),
      }),
    );
    const card = cardWith({ id: "c09", kind: "method_select", stage: "described", status: "generating", data: { ...contextWith(), dataset_id: "" } });
    const { view, storedCard } = renderCard(projectWith({ cards: [card] }));
    await drain();
    const choose = (id: string, value: string) =>
      act(() => {
        const select = view.querySelector<HTMLSelectElement>(`#role-${id}`)!;
        select.value = value;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
    expect([...view.querySelectorAll<HTMLOptionElement>("#role-target option")].map((option) => option.text)).toEqual([
      "—（无监督家族可不选）",
      "★chd · int64 · 缺失 0 · 唯一 2",
      ...["seqn", "age", "sex", "bmi"].map((name) => `${name} · float64 · 缺失 41 · 唯一 1,874`),
    ]);
    expect([...view.querySelectorAll<HTMLOptionElement>("#role-time option")].map((option) => option.value)).toEqual(["", "chd", "age", "sex", "bmi"]);
    choose("group", "sex");
    choose("time", "age");
    expect(storedCard("c09")?.data.roles).toMatchObject({ target: "chd", group: "sex", time: "age", features: ["bmi"] });
    click(button(view, "bmi ×"));
    expect(storedCard("c09")?.data.roles).toMatchObject({ group: "sex", time: "age", features: [] });
    choose("group", "");
    expect(storedCard("c09")?.data.roles).toMatchObject({ group: null, time: "age" });
    expect(view.querySelector<HTMLSelectElement>("#role-time")?.value).toBe("age");
  });
});

describe("the run progress card", () => {
  const runList = "GET /local/projects/prj_test0001/runs";
  const run = (run_id: string, status: string) => ({ run_id, status, family: "glm", job_type: "regression", model_id: `m_${run_id}` });
  const runCard = () =>
    cardWith({
      id: "c10",
      kind: "run_progress",
      stage: "methods_confirmed",
      blocking: false,
      allowChat: true,
      data: { ...contextWith(), run_ids: ["r1", "r2"], parent_card_id: "c09", seed: 7, mode: "propose", finalized: false },
    });
  const okToasts = (...views: { toast: ReturnType<typeof vi.fn> }[]) => views.flatMap((view) => view.toast.mock.calls).filter(([kind]) => kind === "ok");

  it("settles a batch once, even when a single-run cancel's follow-up poll comes after the settling", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    let answerCancel: (reply: Reply) => void = () => {};
    const cancelAnswered = new Promise<Reply>((resolve) => {
      answerCancel = resolve;
    });
    const table = routes({
      [runList]: [json(200, { runs: [run("r1", "running"), run("r2", "running")] }), json(200, { runs: [run("r1", "succeeded"), run("r2", "cancelled")] })],
    });
    sent = installFetch((request) => (request.url.endsWith("/runs/r2/cancel") ? cancelAnswered : table(request)));
    const { view, toast } = renderCard(projectWith({ stage: "methods_confirmed", cards: [runCard()] }));
    await drain();
    click(view.querySelector('tr[data-run="r2"] button'));
    await drain();

    // The next poll finds every run ended while the cancel is still unanswered, and settles.
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    await drain();
    expect(storedProject().decisions).toHaveLength(2);
    const polled = requestsTo(sent, runList).length;

    answerCancel(json(200, { ok: true }));
    await drain();
    expect(toast).toHaveBeenCalledWith("info", "已请求取消 r2");
    expect(requestsTo(sent, runList).length).toBeGreaterThan(polled);
    const project = storedProject();
    expect(project.decisions.map((decision) => decision.choice.run_id)).toEqual(["r1", "r2"]);
    expect(project.cards.filter((entry) => entry.kind === "results")).toHaveLength(1);
    expect(okToasts({ toast })).toEqual([["ok", "运行完成：1/2 成功"]]);
  });

  it("tells the finished batch once when the view shown again settles it before the earlier view's late poll", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const ended = json(200, { runs: [run("r1", "succeeded"), run("r2", "succeeded")] });
    const late = heldReply();
    let polls = 0;
    sent = installFetch((request) => {
      if (requestKey(request) !== runList) return "network-down";
      polls += 1;
      return polls === 1 ? json(200, { runs: [run("r1", "running"), run("r2", "running")] }) : polls === 2 ? late.reply : ended;
    });
    const first = renderCard(projectWith({ stage: "methods_confirmed", cards: [runCard()] }));
    await drain();
    // The earlier view's next poll is still on its way when the user leaves the project and opens it again.
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(polls).toBe(2);
    const again = first.showAgain();
    await drain();
    expect(okToasts(first, again)).toEqual([["ok", "运行完成：2/2 成功"]]);

    late.release(ended);
    await drain();
    expect(okToasts(first, again)).toEqual([["ok", "运行完成：2/2 成功"]]);
    const project = storedProject();
    expect(project.decisions).toHaveLength(2);
    expect(project.cards.filter((entry) => entry.kind === "results")).toHaveLength(1);
    expect(project.messages.filter((message) => message.text.startsWith("本机运行完成"))).toHaveLength(1);
  });

  it("reloaded after every run failed, polls nothing and offers the way back and closing", async () => {
    const card = cardWith({
      id: "c10",
      kind: "run_progress",
      stage: "methods_confirmed",
      status: "needs_review",
      blocking: false,
      allowChat: true,
      data: { ...contextWith(), run_ids: ["r1"], finalized: true, all_failed: true, mode: "propose" },
    });
    const { view } = renderCard(projectWith({ cards: [card] }));
    await drain();
    expect(sent.filter((request) => request.url.includes("/runs"))).toEqual([]);
    expect(view.querySelector("table")).toBeNull();
    expect(texts(view, ".flash.err b")).toEqual(["本批运行全部失败"]);
    expect(button(view, "回 C09 重选方法")).not.toBeNull();
    expect(button(view, "关闭本卡")).not.toBeNull();
  });
});

describe("the report card", () => {
  it("records a job kept by an earlier version with the narrative that job carried, not the card's setting", async () => {
    const report = { report_id: "rpt_1", version: 1, output_files: [] };
    sent = installFetch(
      routes({
        "GET /local/projects/prj_test0001": json(200, DATASETS),
        "GET /api/pricing/sheet": json(200, {}),
        "GET /local/jobs/job_1": json(200, { job_id: "job_1", status: "succeeded", progress: 1, result: report }),
      }),
    );
    // An earlier version kept only whether the job carried a narrative; the card's own setting has it off.
    const kept = { job_id: "job_1", params: { narrative: true }, started_at: "2025-06-01T08:00:00.000Z" };
    const pending = { narrative_pending: { abstract: "a", discussion: "d" }, narrative_pending_charges: { abstract: 0.2, discussion: 0.2 } };
    const data = { ...contextWith(), title: "腰围", narrative_ai: false, ...pending, engine_job: kept };
    const card = cardWith({ id: "c12", kind: "report_gen", stage: "analyzed", blocking: false, allowChat: true, chargedCny: 0.4, data });
    const { storedCard } = renderCard(projectWith({ cards: [card] }));
    await drain();
    expect(requestsTo(sent, "GET /local/jobs/job_1")).toHaveLength(1);
    expect(storedCard("c12")?.data).toMatchObject({ engine_job: null, version: 1, narrative: { abstract: "a", discussion: "d" } });
    expect(storedProject().decisions).toEqual([
      expect.objectContaining({
        cardType: "report_gen",
        chargedCny: 0.4,
        choice: expect.objectContaining({ narrative_ai: true, narrative_sections: ["abstract", "discussion"], charged_cny: 0.4 }),
      }),
    ]);
  });

  it("shuts the generate button with the reason when no format is ticked or the title is blank", async () => {
    const card = cardWith({ id: "c12", kind: "report_gen", stage: "analyzed", blocking: false, allowChat: true, data: { ...contextWith(), title: "腰围" } });
    const { view, storedCard } = renderCard(projectWith({ cards: [card] }));
    await drain();
    const generate = () => button(view, "生成报告");
    expect(generate()?.disabled).toBe(false);
    expect(storedCard("c12")?.estCostCny ?? 0).toBe(0);
    for (const format of ["docx", "pdf", "tables（csv + xlsx）"]) {
      const box = [...view.querySelectorAll("label.ck")].find((label) => label.textContent === format)?.querySelector("input");
      box?.click();
    }
    await settle();
    expect(generate()?.disabled).toBe(true);
    expect(generate()?.title).toBe("至少勾选一种输出格式");
    typeInto(view.querySelector("#report-title"), "  ");
    expect(generate()?.title).toBe("标题不能为空");
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ["without AI narrative", { narrative_ai: false }, true],
    ["with the narrative already paid for", { narrative_ai: true, narrative_pending: { abstract: "a", discussion: "d" } }, true],
    ["with one section still to pay", { narrative_ai: true, narrative_pending: { abstract: "a" } }, false],
    ["with new narrative calls to pay", { narrative_ai: true }, false],
  ])("keeps the error box's unconfirmed retry in sight %s, open only when it costs nothing or the user consented", async (_case, data, open) => {
    const error = { code: "render_failed", message: "排版失败" };
    const card = cardWith({ id: "c12", kind: "report_gen", stage: "analyzed", blocking: false, allowChat: true, data: { ...contextWith(), title: "腰围", error, ...data } });
    const { view } = renderCard(projectWith({ cards: [card] }));
    await drain();
    const retry = () => button(view.querySelector(".errbox")!, "重试");
    expect(view.querySelector(".errbox")?.textContent).toContain("排版失败（render_failed）");
    expect(retry()?.disabled).toBe(!open);
    expect(view.querySelector(".errbox .retry-held")?.textContent ?? null).toBe(open ? null : "重试会新发起付费的 AI 叙述段，请先勾选下方的计费确认");
    if (!open) {
      const consent = [...view.querySelectorAll("label.ck.decl")].find((label) => label.textContent?.startsWith("我知悉 AI 叙述段"));
      consent?.querySelector("input")?.click();
      await settle();
      expect(retry()?.disabled).toBe(false);
      expect(view.querySelector(".errbox .retry-held")).toBeNull();
    }
  });
});

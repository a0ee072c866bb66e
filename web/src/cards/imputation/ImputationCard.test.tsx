import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Project } from "../../projects/model";
import { surveyContext } from "../../test/preparation";
import { heldReply, installFetch, json, requestKey, requestsTo, routes, type Reply, type SentRequest } from "../../test/fakeFetch";
import { cardWith, projectWith, storedProject } from "../../test/projects";
import { button, click, drain, texts, typeInto } from "../../test/render";
import { clearCardTest, renderCard, signInWithoutRelay } from "../../test/renderCard";

const PID = "prj_test0001";
const OPTIONS = `POST /local/projects/${PID}/impute/options`;
const EXECUTE = `POST /local/projects/${PID}/impute/execute`;
const CHAT = "POST /api/ai/v1/chat/completions";
const PRICE_SHEET = {
  effective_charge: { models: { "gpt-5.6-luna": { input_cny_per_1k: 0.01, output_cny_per_1k: 0.02, source: "flat_rate" } } },
};
const CONTEXT = surveyContext("ds_clean");
const CATALOGUE = {
  missing_summary: [
    { col: "bmi", rate: 0.008, mechanism_hint: "MAR" },
    { col: "waist_cm", rate: 0.45 },
    { col: "age", rate: 0 },
  ],
  options: [
    { method_id: "IM00", method: "none", label_zh: "不插补" },
    { method_id: "IM03", method: "mice_pmm", label_zh: "多重插补", applicable_cols: ["bmi", "waist_cm"] },
    { method_id: "IM05", method: "iterative_bayes", label_zh: "迭代贝叶斯" },
    { method_id: "IM09", method: "time_interp", label_zh: "时间插值", disabled_reason: "无时间列" },
  ],
};
const COLUMNS = [
  { name: "seqn", role: "id" },
  { name: "chd", is_target_candidate: true },
  { name: "wtmec2yr", role: "weight" },
  { name: "bmi" },
];
const RESULT = {
  output_dataset_id: "ds_imp",
  n_imputed_cells: 1234,
  columns: ["bmi", "waist_cm"],
  figures: [{ artifact_id: "fig_bmi", thumb: true, caption_zh: "bmi 前后分布", name: "bmi" }],
};

let sent: SentRequest[];
let table: Record<string, Reply | Reply[]>;

beforeEach(() => {
  signInWithoutRelay();
  table = {
    "GET /api/pricing/sheet": json(200, PRICE_SHEET),
    [OPTIONS]: json(200, CATALOGUE),
    [`GET /local/projects/${PID}`]: json(200, { datasets: [{ dataset_id: "ds_clean", columns: COLUMNS }] }),
    [EXECUTE]: json(200, { job_id: "job_imp", status: "running", progress: 0 }),
    "GET /local/jobs/job_imp": json(200, { status: "succeeded", progress: 1, result: RESULT }),
  };
  sent = installFetch((request) => (requestKey(request) === `POST /local/projects/${PID}/describe` ? "hang" : routes(table)(request)));
});

afterEach(clearCardTest);

function project(data: Record<string, unknown> = {}): Project {
  return projectWith({
    stage: "cleaned",
    cards: [cardWith({ id: "card_imp", kind: "imputation_choice", stage: "cleaned", status: "generating", title: "C07 插补选择", data: { ...CONTEXT, ...data } })],
  });
}

function choose(select: HTMLSelectElement | null | undefined, value: string) {
  if (!select) throw new Error("no select");
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

const optionCard = (view: HTMLElement, methodId: string) =>
  [...view.querySelectorAll<HTMLButtonElement>(".optcard")].find((candidate) => candidate.textContent?.startsWith(`${methodId} · `));
const sentTo = (key: string) => requestsTo(sent, key);
const card = () => storedProject().cards[0];

describe("the imputation card", () => {
  it("loads the catalogue, takes the user's choices and executes them as a job into C08", async () => {
    const { view, toast } = renderCard(project());
    await drain();
    expect(sentTo(OPTIONS)[0]?.json).toEqual({ dataset_id: "ds_clean" });
    expect(card()).toMatchObject({ status: "awaiting_user", data: { options_loaded: true, method_id: "IM03", summary: "2 列缺失 · 3/4 方法可用" } });
    expect(texts(view, "h4")).toEqual(["MISSING_SUMMARY · 2 列有缺失（引擎共报告 3 列）", "OPTIONS[] · 方法目录 · 3/4 可用"]);
    expect(texts(view, '[data-testid="missing-entry"] b')).toEqual(["waist_cm", "bmi"]);
    expect(view.querySelector(".bar.warn")).not.toBeNull();
    expect(view.textContent).toContain("保护列 seqn · chd · wtmec2yr 不插补");
    expect(optionCard(view, "IM09")).toMatchObject({ disabled: true, title: "无时间列", className: "optcard dis" });
    expect(optionCard(view, "IM03")?.className).toBe("optcard on");

    click(optionCard(view, "IM05"));
    choose(view.querySelector<HTMLSelectElement>('select[aria-label="bmi 的插补方法"]'), "IM00");
    choose(view.querySelector<HTMLSelectElement>(".fields-row select"), "fold_train_only");
    typeInto(view.querySelector(".fields-row input"), "");
    expect(card()?.data).toMatchObject({ method_id: "IM05", proposal_source: "user", per_column_override: { bmi: "IM00" }, fit_scope: "fold_train_only", random_seed: 42 });
    typeInto(view.querySelector(".fields-row input"), "2024");

    const execute = button(view, "确认插补 · IM05");
    expect(execute?.disabled).toBe(true);
    click(view.querySelector(".ck input"));
    click(execute);
    click(button(view, "再点一次确认插补"));
    await drain();

    expect(sentTo(EXECUTE)[0]?.json).toEqual({
      dataset_id: "ds_clean",
      method_id: "IM05",
      fit_scope: "fold_train_only",
      random_seed: 2024,
      per_column_override: { bmi: "IM00" },
    });
    const stored = storedProject();
    expect(stored.stage).toBe("imputed");
    expect(stored.cards[0]).toMatchObject({ status: "confirmed", data: { output_dataset_id: "ds_imp", summary: "IM05 迭代贝叶斯 · 填补 1,234 格 · 2 列" } });
    expect(stored.decisions[0]).toMatchObject({ source: "user", rationale: "缺失值采用 IM05 迭代贝叶斯（拟合范围 fold_train_only，种子 2024），逐列覆盖 bmi→IM00，共填补 1,234 个单元格、2 列。" });
    expect(stored.cards[1]).toMatchObject({ kind: "describe", status: "generating", data: { dataset_id: "ds_imp", raw_dataset_id: "ds_raw_1", impute_figures: RESULT.figures } });
    expect(toast).toHaveBeenCalledWith("ok", "插补已完成，进入 C08");
  });

  it("keeps each column's own method while the others change", async () => {
    const { view } = renderCard(project());
    await drain();
    const select = (column: string) => view.querySelector<HTMLSelectElement>(`select[aria-label="${column} 的插补方法"]`);
    choose(select("bmi"), "IM00");
    choose(select("waist_cm"), "IM05");
    expect(card()?.data.per_column_override).toEqual({ bmi: "IM00", waist_cm: "IM05" });
    choose(select("bmi"), "");
    expect(card()?.data.per_column_override).toEqual({ waist_cm: "IM05" });
    expect([select("waist_cm")?.value, select("bmi")?.value]).toEqual(["IM05", ""]);
    expect([...(select("bmi")?.options ?? [])].map((option) => option.text)).toEqual(["按主方法", "IM00 不插补", "IM03 多重插补", "IM05 迭代贝叶斯"]);
  });

  it("records IM00 by itself when nothing is missing and opens C08 on the same dataset", async () => {
    table[OPTIONS] = json(200, { ...CATALOGUE, missing_summary: [{ col: "bmi", rate: 0 }] });
    const { toast } = renderCard(project());
    await drain();
    const stored = storedProject();
    expect(stored.decisions).toHaveLength(1);
    expect(stored.decisions[0]).toMatchObject({ source: "system", choice: { method_id: "IM00", reason: "no_missing" } });
    expect(stored.cards.map((c) => [c.kind, c.status, c.data.dataset_id])).toEqual([
      ["imputation_choice", "confirmed", "ds_clean"],
      ["describe", "generating", "ds_clean"],
    ]);
    expect(toast).toHaveBeenCalledWith("info", "无缺失值，已自动跳过插补");
  });

  it("fills the selection from the AI's recommendation, sending rates and the catalogue only", async () => {
    table[CHAT] = json(200, {
      choices: [{ message: { content: '{"method_id":"IM03","per_column":[{"column":"bmi","method_id":"IM05"},{"column":"x","method_id":"IM05"}],"fit_scope":"all_rows","rationale_zh":"MAR 为主"}' } }],
      quillmoor_billing: { charged_cny: 0.03 },
    });
    const { view, refreshBalance } = renderCard(project());
    await drain();
    click(button(view, "让 AI 推荐"));
    await drain();
    const [chat] = sentTo(CHAT);
    expect(chat?.headers).toMatchObject({ "X-Desktop-Agent-Id": "imputation_advisor" });
    const user = (chat?.json as { messages: { content: string }[] }).messages[1]?.content ?? "";
    expect(user.split("\n")[0]).toBe("缺失概览（列名；缺失率；机制提示） · 有抽样设计（权重列存在）：");
    expect(card()).toMatchObject({
      chargedCny: 0.03,
      data: { method_id: "IM03", per_column_override: { bmi: "IM05" }, fit_scope: "all_rows", recommendation_ai: "MAR 为主", proposal_source: "ai" },
    });
    expect(view.querySelector('[data-testid="imputation-recommendation"]')?.textContent).toBe("recommendation_ai · MAR 为主");
    expect(view.textContent).toContain("proposal_source=ai");
    expect(refreshBalance).toHaveBeenCalled();
  });

  it("keeps execution waiting while the AI is answering", async () => {
    table[CHAT] = "hang";
    const { view } = renderCard(project());
    await drain();
    click(view.querySelector(".ck input"));
    click(button(view, "让 AI 推荐"));
    await drain();
    expect(button(view, "AI 推荐中…")?.disabled).toBe(true);
    expect(button(view, "确认插补 · IM03")?.disabled).toBe(true);
  });

  it("shown again while the AI recommends, waits for that one paid call and shows its recommendation", async () => {
    const held = heldReply();
    const served = routes(table);
    sent = installFetch((request) => (requestKey(request) === CHAT ? held.reply : served(request)));
    const first = renderCard(project());
    await drain();
    click(button(first.view, "让 AI 推荐"));
    await drain();
    const { view } = first.showAgain();
    await drain();
    expect(button(view, "AI 推荐中…")?.disabled).toBe(true);
    click(view.querySelector(".ck input"));
    expect(button(view, "确认插补 · IM03")?.disabled).toBe(true);

    held.release(json(200, { choices: [{ message: { content: '{"method_id":"IM05","rationale_zh":"MAR 为主"}' } }], quillmoor_billing: { charged_cny: 0.03 } }));
    await drain();
    expect(view.querySelector('[data-testid="imputation-recommendation"]')?.textContent).toBe("recommendation_ai · MAR 为主");
    expect(card()).toMatchObject({ chargedCny: 0.03, data: { method_id: "IM05", proposal_source: "ai" } });
    expect(sentTo(CHAT)).toHaveLength(1);
    expect(button(view, "让 AI 推荐")?.disabled).toBe(false);
  });

  it("shows the unreachable engine and loads again on retry, keeping what was chosen", async () => {
    delete table[OPTIONS];
    const { view } = renderCard(project({ method_id: "IM05" }));
    await drain();
    expect(view.textContent).toContain("本机分析引擎未启动");
    table[OPTIONS] = json(200, CATALOGUE);
    click(button(view, "重试"));
    await drain();
    expect(card()?.data.method_id).toBe("IM05");
    expect(view.textContent).not.toContain("本机分析引擎未启动");
  });

  it("shows a failed job with its message and leaves the card open", async () => {
    table["GET /local/jobs/job_imp"] = json(200, { status: "failed", error: { code: "impute_failed", message: "插补器不收敛" } });
    const { view } = renderCard(project());
    await drain();
    click(view.querySelector(".ck input"));
    click(button(view, "确认插补 · IM03"));
    click(button(view, "再点一次确认插补"));
    await drain();
    expect(texts(view, ".errbox")).toEqual(["插补器不收敛（impute_failed）"]);
    expect(card()?.status).toBe("awaiting_user");
    expect(button(view, "确认插补 · IM03")?.disabled).toBe(false);
  });
});

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { describeProject, describeResult, surveyContext } from "../../test/preparation";
import { installFetch, json, requestsTo, routes, type Reply, type SentRequest } from "../../test/fakeFetch";
import { storedProject } from "../../test/projects";
import { button, click, drain, texts } from "../../test/render";
import { clearCardTest, renderCard, signInWithoutRelay } from "../../test/renderCard";

const PID = "prj_test0001";
const DESCRIBE = `POST /local/projects/${PID}/describe`;
const CHAT = "POST /api/ai/v1/chat/completions";
const CONTEXT = surveyContext("ds_imp");
const COLUMNS = [
  { name: "seqn", dtype: "int64", n_unique: 5120, role: "id" },
  { name: "sex", dtype: "category", n_unique: 2 },
  { name: "chd", dtype: "int64", n_unique: 2, is_target_candidate: true, role_suggestion: "target" },
  { name: "sdmvpsu", dtype: "int64", n_unique: 2, role: "psu" },
];

let sent: SentRequest[];
let table: Record<string, Reply | Reply[]>;

beforeEach(() => {
  signInWithoutRelay();
  table = {
    "GET /api/pricing/sheet": json(200, {
      effective_charge: { models: { "gpt-5.6-luna": { input_cny_per_1k: 0.01, output_cny_per_1k: 0.02, source: "flat_rate" } } },
    }),
    [`GET /local/projects/${PID}`]: json(200, { datasets: [{ dataset_id: "ds_imp", columns: COLUMNS }] }),
    [DESCRIBE]: [json(200, { job_id: "job_1" }), json(200, { job_id: "job_2" })],
    "GET /local/jobs/job_1": json(200, { status: "succeeded", progress: 1, result: describeResult() }),
    "GET /local/jobs/job_2": json(200, { status: "succeeded", progress: 1, result: describeResult({ table1: { group_by: null, weighted: true, variance_method: "taylor", rows: [] } }) }),
  };
  sent = installFetch(routes(table));
});

afterEach(clearCardTest);


const sentTo = (key: string) => requestsTo(sent, key);
const card = () => storedProject().cards[0];
const tab = (view: HTMLElement, name: string) => [...view.querySelectorAll<HTMLButtonElement>(".steptab")].find((b) => b.textContent?.startsWith(name));

describe("the descriptive statistics card", () => {
  it("runs weighted by the default grouping, shows the tabs and confirms into method selection", async () => {
    const { view, toast } = renderCard(describeProject());
    await drain();
    expect(sentTo(DESCRIBE)[0]?.json).toEqual({ dataset_id: "ds_imp", group_by: "chd", weighted: true, survey_design: CONTEXT.survey_design });
    expect(card()).toMatchObject({
      status: "awaiting_user",
      data: { group_by: "chd", weighted: true, selected_figures: ["fig_age", "fig_bmi", "fig_waist"], selected_tables: ["tab_t1"], result_job_id: "job_1" },
    });
    expect(texts(view, ".describe-tags .tagm")).toEqual(["GROUP_BY · chd", "weighted · wtmec2yr/sdmvpsu/sdmvstra（锁定）", "variance · taylor"]);
    expect(texts(view, ".steptab")).toEqual(["Table 1", "分布3", "相关", "缺失1", "警告1"]);
    expect(texts(view, '[data-testid="table1"] th')).toEqual(["变量", "水平", "总体", "否", "是", "p / 注"]);

    click(tab(view, "分布"));
    expect(texts(view, ".fig.on .cap")).toEqual(["年龄分布", "BMI 分布", "waist_hist"]);
    click(view.querySelectorAll<HTMLInputElement>(".fig input")[3]);
    click(view.querySelectorAll<HTMLInputElement>(".fig input")[0]);
    expect(card()?.data.selected_figures).toEqual(["fig_bmi", "fig_waist", "fig_corr"]);
    expect(view.querySelector<HTMLImageElement>(".fig img")?.getAttribute("src")).toBe(`/local/projects/${PID}/artifacts/fig_age?variant=thumb`);

    click(tab(view, "相关"));
    expect(texts(view, '[data-testid="correlations"] td.warn')).toEqual(["0.91", "-0.85"]);

    click(view.querySelector(".ck.decl input"));
    click(button(view, "继续 → 方法选择"));
    click(button(view, "再点一次确认"));
    const stored = storedProject();
    expect(stored.stage).toBe("described");
    expect(stored.decisions[0]).toMatchObject({ cardType: "describe", choice: { group_by: "chd", ai_interpreted: false, selected_figures: ["fig_bmi", "fig_waist", "fig_corr"] } });
    expect(stored.cards[1]).toMatchObject({ kind: "method_select", title: "C09 方法选择", data: { describe_card_id: "card_desc", group_by: "chd", weighted: true } });
    expect(toast).toHaveBeenCalledWith("ok", "已进入 C09 方法选择");
  });

  it("shows every row of a wide dataset's Table 1, those past the first screen once it has been painted", async () => {
    const rows = Array.from({ length: 500 }, (_, i) => ({ variable: `col_${i}`, level: null, overall: "1.0 (0.1)", groups: ["1.0", "1.1"], p_or_note: "0.5" }));
    table["GET /local/jobs/job_1"] = json(200, { status: "succeeded", progress: 1, result: describeResult({ table1: { group_by: "chd", weighted: true, variance_method: "taylor", rows } }) });
    const { view } = renderCard(describeProject());
    await drain();
    const variables = () => texts(view, '[data-testid="table1"] tbody td.mono');
    for (let frame = 0; frame < 5 && variables().length < rows.length; frame += 1) {
      await act(() => new Promise<void>((painted) => requestAnimationFrame(() => setTimeout(painted, 0))));
    }
    expect(variables()).toEqual(rows.map((row) => row.variable));
    expect(texts(view, "h4").find((heading) => heading.startsWith("TABLE 1"))).toContain("500 行");
  });

  it("shows the imputation's figures, closed at first, once they are opened", async () => {
    const figures = [
      { artifact_id: "imp_bmi", thumb: true, caption_zh: "bmi 插补前后分布", name: "bmi_before_after" },
      { artifact_id: "imp_waist", thumb: false, caption_zh: "", name: "waist_cm_before_after" },
    ];
    const { view } = renderCard(describeProject({ impute_figures: figures }));
    await drain();
    const block = view.querySelector<HTMLDetailsElement>("details.imputefigs");
    expect(block?.open).toBe(false);
    expect(texts(view, ".imputefigs summary")).toEqual(["C07 插补前后分布 · 2 图（点开看原图）"]);
    act(() => {
      if (block) block.open = true;
      block?.dispatchEvent(new Event("toggle"));
    });
    expect(texts(view, ".imputefigs .fig .cap")).toEqual(["bmi 插补前后分布", "waist_cm_before_after"]);
    expect(view.querySelector(".imputefigs .fig img")?.getAttribute("src")).toBe(`/local/projects/${PID}/artifacts/imp_bmi?variant=thumb`);
  });

  it("re-runs without grouping from the picker, and a free re-run stays ungrouped", async () => {
    const { view } = renderCard(describeProject());
    await drain();
    click(button(view, "改分组变量"));
    const select = view.querySelector<HTMLSelectElement>("#describe-group-by");
    expect(texts(view, "#describe-group-by option")).toEqual(["不分组", "sex · 2 水平", "chd ★ · 2 水平"]);
    act(() => {
      select!.value = "";
      select!.dispatchEvent(new Event("change", { bubbles: true }));
    });
    click(button(view, "重跑"));
    await drain();
    expect(sentTo(DESCRIBE)[1]?.json).toMatchObject({ group_by: null });
    expect(card()?.data.group_by).toBeNull();
    click(button(view, "重跑（免费）"));
    await drain();
    expect(sentTo(DESCRIBE)[2]?.json).toMatchObject({ group_by: null });
  });

  it("reads the result with the AI, and keeps that reading, marked as of the earlier result, when a re-run replaces the result", async () => {
    table[CHAT] = json(200, {
      choices: [{ message: { content: '{"headline_zh":"腰围与冠心病正相关","findings":[{"statement_zh":"是组腰围 106.2","strength":"strong"}],"limitations_zh":["横断面"],"next_steps_zh":["加权 logit"]}' } }],
      quillmoor_billing: { charged_cny: 0.02 },
    });
    const { view } = renderCard(describeProject());
    await drain();
    click(button(view, "AI 解读"));
    await drain();
    const user = ((sentTo(CHAT)[0]?.json as { messages: { content: string }[] }).messages[1]?.content ?? "").split("\n");
    expect(user[0]).toBe("分组变量：chd · 加权（taylor） · 组别 否 / 是");
    expect(view.querySelector('[data-testid="describe-interpretation"]')?.textContent).toBe(
      "腰围与冠心病正相关· 是组腰围 106.2 strong局限：横断面下一步：加权 logit",
    );
    expect(card()).toMatchObject({ chargedCny: 0.02, data: { ai_interpretation: { result_job_id: "job_1" } } });

    click(button(view, "重跑（免费）"));
    await drain();
    expect(card()?.data.ai_interpretation).toMatchObject({ headline_zh: "腰围与冠心病正相关", result_job_id: "job_1" });
    expect(view.querySelector('[data-testid="describe-interpretation"] .tagm')?.textContent).toBe("基于上一次结果");
    expect(button(view, "AI 解读")).not.toBeNull();
  });

  it("is put aside with 稍后 and reopened from the stage host with its result, starting no run", async () => {
    const { view } = renderCard(describeProject());
    await drain();
    click(button(view, "稍后"));
    expect(card()).toMatchObject({ status: "superseded", data: { deferred: true } });
    const entry = [...view.querySelectorAll<HTMLButtonElement>(".entry")].find((b) => b.textContent?.includes("重开描述统计"));
    click(entry);
    await drain();
    expect(card()).toMatchObject({ status: "awaiting_user", data: { deferred: false, result_job_id: "job_1" } });
    expect(sentTo(DESCRIBE)).toHaveLength(1);
    expect(texts(view, ".steptab")[0]).toBe("Table 1");
  });

  it("offers no AI reading on the free path and runs unweighted without a survey design", async () => {
    const { view } = renderCard(describeProject({ ai_mode: "rules", survey_design: null }));
    await drain();
    expect(sentTo(DESCRIBE)[0]?.json).toEqual({ dataset_id: "ds_imp", group_by: "chd", weighted: false, survey_design: null });
    expect(button(view, "AI 解读")).toMatchObject({ disabled: true, title: "免费路径不调用 AI" });
    expect(view.textContent).toContain("免费路径：AI 解读不可用");
    expect(texts(view, ".describe-tags .tagm").slice(0, 2)).toEqual(["GROUP_BY · chd", "未加权"]);
    expect(sentTo(CHAT)).toEqual([]);
  });

  it("shows a failed run with a retry that runs with the same grouping", async () => {
    table["GET /local/jobs/job_1"] = json(200, { status: "failed", error: { code: "describe_failed", message: "描述统计失败" } });
    const { view } = renderCard(describeProject());
    await drain();
    expect(texts(view, ".errbox")).toEqual(["描述统计失败（describe_failed）重试"]);
    expect(card()?.status).toBe("awaiting_user");
    click(button(view, "重试"));
    await drain();
    expect(sentTo(DESCRIBE).map((request) => (request.json as { group_by: unknown }).group_by)).toEqual(["chd", "chd"]);
  });
});

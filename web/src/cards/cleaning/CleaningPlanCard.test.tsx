import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setSession } from "../../api/session";
import type { Card } from "../../projects/model";
import { heldReply, installFetch, json, type Reply, type SentRequest } from "../../test/fakeFetch";
import { FLAT_SHEET, SURVEY_CONTEXT } from "../../test/preparation";
import { cardWith, projectWith, storedProject } from "../../test/projects";
import { button, click, settle, texts } from "../../test/render";
import { clearCardTest, renderCard } from "../../test/renderCard";

const BASE = "/local/projects/prj_test0001";
const RULES = [
  { rule_id: "CL05", action: "recode_sentinel", columns: ["smoker"], params: { codes: [7, 9] }, affected_rows_est: 38, affected_pct: 0.74, default_on: true, enabled: true, risk: "low" },
  { rule_id: "CL02", action: "drop_duplicates", columns: ["seqn"], affected_rows_est: 6, affected_pct: 0.12, default_on: true, enabled: true, risk: "low" },
  { rule_id: "CL01", action: "none", columns: [], affected_rows_est: 0, default_on: false, enabled: false, risk: "low" },
  { rule_id: "CL08", action: "winsorize", columns: ["waist_cm"], params: { upper_q: 0.995 }, affected_rows_est: 52, affected_pct: 1.02, default_on: false, enabled: false, risk: "med" },
];
const TABLES = ["nhanes.dr1tot", "nhanes.rxq_rx", "nhanes.paxmin"];
const PLAN = {
  dataset_id: "ds_raw_1",
  available: true,
  unit_key: "seqn",
  tables: [
    { template_id: "nhanes.dr1tot", join_key: "seqn", join_level: "unit", join_source: "manifest", overlap_unit: 0.955, prefix: "dr1" },
    { template_id: "nhanes.rxq_rx", join_key: "seqn", join_level: "unit", join_source: "auto", overlap_unit: 0.612 },
    { template_id: "nhanes.paxmin", join_level: null, skipped_reason: "找不到与主表共有的连接键（需要 seqn）" },
  ],
};
const CHAT = "/api/ai/v1/chat/completions";
const ADVICE = json(200, {
  choices: [{ message: { content: '{"adjustments":[{"rule_id":"CL08","enabled":true,"reason_zh":"缩尾"}],"summary_zh":"启用缩尾"}' } }],
  quillmoor_billing: { charged_cny: 0.31 },
});
const SAMPLE = [{ seqn: 93703, bmi: 31.47, wtmec2yr: 8539.73, smoker: null }];
const RESULT = {
  output_dataset_id: "ds_clean_1",
  input_dataset_id: "ds_supp_1",
  supplemented_dataset_id: "ds_supp_1",
  supplement: { n_added: 3, tables: [{ template_id: "nhanes.dr1tot", join_key: "seqn", join_level: "unit", n_units_matched: 4890, added_columns: ["a", "b", "c"] }] },
  rows_before: 5120,
  rows_after: 5114,
  per_rule_affected: { CL05: 38, CL02: 6 },
  cols_dropped: [],
};

let sent: SentRequest[];
let replies: Record<string, Reply[]>;

function answer(request: SentRequest): Reply {
  const key = `${request.method} ${request.url.replace(BASE, "")}`;
  // A list is given out in order, its last reply repeating.
  const queue = replies[key];
  if (queue !== undefined && queue.length > 0) return queue.length === 1 ? queue[0]! : queue.shift()!;
  return "hang";
}

function serve() {
  sent = installFetch(answer);
}

const defaults = (): Record<string, Reply[]> => ({
  "GET /api/pricing/sheet": [json(200, FLAT_SHEET)],
  "POST /clean/detect": [json(200, { rules: RULES, delta_est: { rows_dropped_est: 6 }, upstream_transforms: [{ label: "年龄顶部编码", detail: "≥80 记为 80" }], supplement_available: TABLES })],
  "POST /supplement/plan": [json(200, PLAN)],
  // The project record itself (its path is the base).
  "GET ": [json(200, { datasets: [{ dataset_id: "ds_raw_1", n_rows: 5120, columns: [{ name: "seqn", role: "id" }, { name: "smoker", dtype: "category", n_missing: 12 }] }] })],
  "POST /clean/preview": [json(200, { rows_before: 5120, rows_after: 5114, per_rule_affected: { CL05: 38, CL02: 6 }, sample: SAMPLE })],
  "POST /clean/execute": [json(200, { job_id: "job_1" })],
  "GET /local/jobs/job_1": [json(200, { job_id: "job_1", status: "succeeded", progress: 1, result: RESULT })],
});

beforeEach(() => {
  setSession("tok", { email: "lin@example.org" });
  window.localStorage.setItem("velde.useAiJobs", "0");
  replies = defaults();
  serve();
});

afterEach(clearCardTest);

const cleaningCard = (data: Card["data"] = {}): Card =>
  cardWith({
    id: "card_clean001",
    kind: "cleaning_plan",
    stage: "imported",
    status: "generating",
    title: "C06 清洗方案",
    data: { ...SURVEY_CONTEXT, survey_design: null, ai_mode: "paid", ...data },
  });

async function open(card = cleaningCard()) {
  const rendered = renderCard(projectWith({ stage: "imported", cards: [card] }));
  for (let i = 0; i < 8; i += 1) await settle();
  return rendered;
}

const bodiesOf = (path: string) => sent.filter((r) => r.url === `${BASE}${path}`).map((r) => r.json);
const tick = (view: HTMLElement) => click(view.querySelector(".dfoot .ck input"));
const twice = (view: HTMLElement, label: string, armed: string) => {
  click(button(view, label));
  click(button(view, armed));
};

describe("the cleaning plan card", () => {
  it("detects on opening, requests the join plan and stores the choice", async () => {
    const { view, storedCard } = await open();
    expect(storedCard()).toMatchObject({ status: "awaiting_user" });
    expect(storedCard()?.data).toMatchObject({
      detected: true,
      supplement_on: true,
      supplement_tables: ["nhanes.dr1tot", "nhanes.rxq_rx"],
      summary: "4 条规则 · 2 启用 · 2 张补充表可并入",
    });
    expect(bodiesOf("/clean/detect")).toEqual([{ dataset_id: "ds_raw_1" }]);
    expect(bodiesOf("/supplement/plan")).toEqual([{ dataset_id: "ds_raw_1" }]);
    expect(view.querySelector('[data-testid="supplement-section"] .flex .note')?.textContent).toBe("2 / 2 张将并入 · 1 张不可并入");
    expect(texts(view, "h4")[0]).toBe("RULES[] · 4 条 · 2 启用 · 规则生成");
    expect(view.querySelector<HTMLInputElement>('[aria-label="启用 CL01"]')?.disabled).toBe(true);
    expect(view.textContent).toContain("🔒 PROTECTED_ROLES：seqn(id) 不可被 drop_columns。");
  });

  it("previews locally and sends the AI only the summary, never a sample value", async () => {
    replies[`POST ${CHAT}`] = [ADVICE];
    const { view, storedCard } = await open();
    click(button(view, "预览影响 · Worker 试算"));
    for (let i = 0; i < 4; i += 1) await settle();
    expect(view.querySelector('[data-testid="clean-preview"] h4')?.textContent).toBe("预览影响 · 5120 → 5114 行（−6）");
    expect(texts(view, ".sample-rows td")).toEqual(["93703", "31.47", "8539.73", "NULL"]);

    click(button(view, "让 AI 补充建议"));
    for (let i = 0; i < 6; i += 1) await settle();
    const chat = sent.find((r) => r.url === "/api/ai/v1/chat/completions");
    const body = JSON.stringify(chat?.json);
    for (const value of ["93703", "31.47", "8539.73", "7，9", "[7"]) expect(body).not.toContain(value);
    expect(body).toContain("codes_n");
    expect(storedCard()?.data).toMatchObject({ proposal_source: "ai", ai_applied: 1, ai_summary: "启用缩尾" });
    expect(storedCard()?.chargedCny).toBe(0.31);
    expect(view.querySelector('[data-testid="clean-preview"]')).toBeNull();
    expect(view.querySelector('[data-testid="clean-advice"]')?.textContent).toBe("AI 建议 · 启用缩尾");
  });

  it("executes the enabled rules with the join, closes with the decision and opens C07", async () => {
    const { view, toast } = await open();
    tick(view);
    expect(view.querySelector(".dfoot .ck")?.textContent).toBe("我已核对规则；执行后生成新版本 cleaned，并先把 2 张补充表按分析单位聚合成 supplemented 版本。");
    twice(view, "确认执行（2 条）", "再点一次确认执行");
    for (let i = 0; i < 6; i += 1) await settle();
    expect(bodiesOf("/clean/execute")).toEqual([
      { dataset_id: "ds_raw_1", rules: RULES.slice(0, 2).map((rule) => expect.objectContaining({ rule_id: rule.rule_id })), supplement: { tables: ["nhanes.dr1tot", "nhanes.rxq_rx"], join: "auto" } },
    ]);
    const project = storedProject();
    expect(project.stage).toBe("cleaned");
    expect(project.cards.map((card) => [card.kind, card.status])).toEqual([
      ["cleaning_plan", "confirmed"],
      ["imputation_choice", "generating"],
    ]);
    expect(project.cards[1]?.data).toMatchObject({ dataset_id: "ds_clean_1", supplemented_dataset_id: "ds_supp_1" });
    expect(project.decisions[0]?.rationale).toContain("清洗前先将 1 张补充表按分析单位聚合并入主表（dr1tot（逐分析单位 seqn）），新增 3 列");
    expect(toast).toHaveBeenCalledWith("ok", "清洗已执行 · 补充表 +3 列");
  });

  it("skips with the placeholder rule, and without rules once the engine refuses it", async () => {
    replies["POST /clean/execute"] = [json(422, { detail: { code: "bad_rule", message: "rule_id 必须是文本" } }), json(200, { job_id: "job_1" })];
    const { view } = await open();
    click(view.querySelector('[role="switch"]'));
    tick(view);
    twice(view, "跳过清洗", "再点一次确认跳过");
    for (let i = 0; i < 6; i += 1) await settle();
    expect(bodiesOf("/clean/execute")).toEqual([
      { dataset_id: "ds_raw_1", rules: [expect.objectContaining({ rule_id: null, action: "none" })] },
      { dataset_id: "ds_raw_1", rules: [] },
    ]);
    expect(storedProject().decisions[0]?.choice).toMatchObject({ rules: [{ rule_id: null, action: "none" }], supplement_requested: null });
  });

  it("shows the unreachable box when the engine is down and detects again on retry", async () => {
    replies["POST /clean/detect"] = ["network-down", ...defaults()["POST /clean/detect"]!];
    const { view, storedCard } = await open();
    expect(view.textContent).toContain("本机分析引擎未启动（127.0.0.1:5320）");
    expect(storedCard()).toMatchObject({ status: "awaiting_user" });
    click(button(view, "重试"));
    for (let i = 0; i < 6; i += 1) await settle();
    expect(view.textContent).not.toContain("本机分析引擎未启动");
    expect(texts(view, "h4")[0]).toBe("RULES[] · 4 条 · 2 启用 · 规则生成");
  });

  it("offers only the skip when the detector finds no rules", async () => {
    replies["POST /clean/detect"] = [json(200, { rules: [], supplement_available: [] })];
    const { view } = await open(cleaningCard({ ai_mode: "rules" }));
    expect(view.textContent).toContain("检测器未命中任何规则；可直接「跳过清洗」。");
    expect(view.querySelector('[data-testid="supplement-section"]')).toBeNull();
    tick(view);
    expect(button(view, "确认执行（0 条）")?.disabled).toBe(true);
    twice(view, "跳过清洗", "再点一次确认跳过");
    for (let i = 0; i < 6; i += 1) await settle();
    expect(bodiesOf("/clean/execute")).toEqual([{ dataset_id: "ds_raw_1", rules: [expect.objectContaining({ rule_id: null })] }]);
    expect(storedProject().decisions[0]?.choice).toMatchObject({ rules: [{ rule_id: null, action: "none" }], rules_disabled: [] });
  });

  it("shown again while the AI advises, waits for that one paid call and shows its advice", async () => {
    const held = heldReply();
    sent = installFetch((request) => (request.url === CHAT ? held.reply : answer(request)));
    const first = await open();
    click(button(first.view, "让 AI 补充建议"));
    await settle();
    const { view, storedCard } = first.showAgain();
    for (let i = 0; i < 8; i += 1) await settle();
    expect(button(view, "AI 分析中…")?.disabled).toBe(true);

    held.release(ADVICE);
    for (let i = 0; i < 6; i += 1) await settle();
    expect(view.querySelector('[data-testid="clean-advice"]')?.textContent).toBe("AI 建议 · 启用缩尾");
    expect([storedCard()?.data.ai_applied, storedCard()?.chargedCny]).toEqual([1, 0.31]);
    expect(sent.filter((request) => request.url === CHAT)).toHaveLength(1);
    expect(button(view, "让 AI 补充建议")?.disabled).toBe(false);
  });

  it("keeps the rules and charges nothing when the AI call fails", async () => {
    replies["POST /api/ai/v1/chat/completions"] = [json(502, { detail: { code: "upstream_down", message: "模型服务不可用" } })];
    const { view, storedCard } = await open();
    click(button(view, "让 AI 补充建议"));
    for (let i = 0; i < 6; i += 1) await settle();
    expect(view.querySelector(".errbox")?.textContent).toBe("AI 建议失败：模型服务不可用（upstream_down）");
    expect(storedCard()?.data.proposal_source).toBeUndefined();
    expect(storedCard()?.chargedCny).toBeNull();
    expect(button(view, "让 AI 补充建议")?.disabled).toBe(false);
  });
});

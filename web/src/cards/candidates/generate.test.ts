import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../../projects/model";
import { installFetch, json, routes, text, type Reply, type SentRequest } from "../../test/fakeFetch";
import { projectWith } from "../../test/projects";
import { settle } from "../../test/render";
import { signInWithoutRelay } from "../../test/renderCard";
import type { DatabaseCandidate } from "./candidate";
import { generateCandidates, startCandidates } from "./generate";

const entry = (id: string, status = "available") => ({ database_id: id, display_name: id.toUpperCase(), availability: { status } });
const CATALOGUE = { databases: [entry("nhanes"), entry("mimic-iv", "restricted"), entry("seer", "restricted"), entry("arxiv-metadata")] };
const RIGHTS = { database_entitlements: { nhanes: "ready", "mimic-iv": "restricted" }, database_permissions: { nhanes: "L5", "mimic-iv": "L1" } };
const SHEET = { dataset_export: { free_rules: [{ database_id: "nhanes", waive_transfer: true }] } };
const AUTHS = { authorizations: [{ authorization_id: "auth_1", database_id: "mimic-iv", status: "rejected", submitted_at: "2025-03-01T00:00:00Z" }] };
const tpl = (tier: string) => json(200, { tier, templates: [{ template_id: `${tier}_1`, delivery_mode: "rows" }] });
const completion = (content: string, charge: number | null) =>
  json(200, { choices: [{ message: { content } }], ...(charge === null ? {} : { quillmoor_billing: { charged_cny: charge } }) });

const base: Record<string, Reply> = {
  "GET /api/research/databases": json(200, CATALOGUE),
  "GET /api/research/entitlements": json(200, RIGHTS),
  "GET /api/pricing/sheet": json(200, SHEET),
  "GET /api/research/authorizations": json(200, AUTHS),
  "GET /api/research/datasets/templates?database_id=nhanes": tpl("open"),
  "GET /api/research/datasets/templates?database_id=mimic-iv": tpl("controlled"),
  "GET /api/research/datasets/templates?database_id=arxiv-metadata": tpl("open"),
  "GET /api/research/datasets/templates?database_id=seer": tpl("controlled"),
  "POST /api/ai/v1/chat/completions": completion("  NHANES 最贴合腰围题目。 ", 0.05),
};

let project: Project;
let sent: SentRequest[];
const toast = vi.fn();
const refreshBalance = vi.fn();
const update = (change: (p: Project) => Project) => {
  project = change(project);
};

function serve(overrides: Record<string, Reply | readonly Reply[]> = {}) {
  sent = installFetch(routes({ ...base, ...overrides }));
}

async function start(question = "美国成人腰围 BMI 与 ICU 重症") {
  project = projectWith({ question });
  startCandidates(project, update, toast, refreshBalance);
  await settle();
  await settle();
  return project.cards[0];
}

const candidatesOf = () => project.cards[0]?.data.candidates as DatabaseCandidate[];

beforeEach(() => {
  signInWithoutRelay();
  toast.mockReset();
  refreshBalance.mockReset();
  serve();
});

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("filling the candidates card", () => {
  it("loads the four sources together, ranks, reads templates, and lets the router write the rationale", async () => {
    const card = await start();
    const firstFour = sent.slice(0, 4).map((r) => r.url).sort();
    expect(firstFour).toEqual(["/api/pricing/sheet", "/api/research/authorizations", "/api/research/databases", "/api/research/entitlements"]);
    expect(card).toMatchObject({ kind: "db_candidates", status: "awaiting_user", title: "C02 数据库候选" });
    expect(candidatesOf().map((c) => [c.database_id, c.derived])).toEqual([
      ["nhanes", "ready_L5"],
      ["mimic-iv", "rejected"],
      ["arxiv-metadata", "unknown"],
    ]);
    expect(candidatesOf()[0]?.cost_text).toBe("免费（基础价与传输费同免）");
    expect(card?.data).toMatchObject({ selected: "nhanes", summary: "候选 3 个", rationale: "NHANES 最贴合腰围题目。", rationale_source: "ai", source_errors: {} });
    expect(project.messages[0]).toMatchObject({ role: "system", text: "正在挑选候选数据库…", cardId: card?.id });
    expect(card?.chargedCny).toBe(0.05);
    expect(project.chargedCny).toBe(0.05);
    expect(refreshBalance).toHaveBeenCalledTimes(1);
    const chat = sent.find((r) => r.url === "/api/ai/v1/chat/completions");
    expect(chat?.headers["X-Desktop-Agent-Id"]).toBe("database_router");
    expect(chat?.headers["X-Desktop-Dataset-Compliance"]).toBe("open");
    expect(chat?.json).toMatchObject({ model: "gpt-5.6-luna" });
    expect(chat?.json).not.toHaveProperty("max_tokens");
  });

  it("a failed templates request leaves its candidate unchoosable and selects the next", async () => {
    serve({ "GET /api/research/datasets/templates?database_id=nhanes": json(503, { detail: { code: "tpl_down", message: "模板服务维护中" } }) });
    const card = await start();
    expect(candidatesOf()[0]).toMatchObject({ tier: "unknown", templates_error: "模板服务维护中（tpl_down）" });
    expect(card?.data.selected).toBe("mimic-iv");
  });

  it.each<[string, Reply, string]>([
    ["a failed catalogue", json(500, { detail: { code: "db_down", message: "目录服务异常" } }), "目录服务异常（db_down）"],
    ["an HTML page", text(200, "<html><title>维护中</title></html>"), "响应不是 JSON（HTTP 200 · 维护中）（invalid_json）"],
    ["an answer without its list", json(200, { items: [] }), "库目录返回格式不符：缺少 databases 列表"],
  ])("%s is shown as the card's error", async (_case, reply, error) => {
    serve({ "GET /api/research/databases": reply });
    const card = await start();
    expect(card).toMatchObject({ status: "awaiting_user", data: { error, candidates: [] } });
    expect(toast).toHaveBeenCalledWith("err", `读取库目录失败：${error}`);
    expect(sent.some((r) => r.url.includes("chat"))).toBe(false);
  });

  it("an empty catalogue says so and asks nobody for a rationale", async () => {
    serve({ "GET /api/research/databases": json(200, { databases: [] }) });
    const card = await start();
    expect(card?.data).toMatchObject({ candidates: [], rationale: "库目录里没有可用候选。", selected: null });
    expect(toast).toHaveBeenCalledWith("err", "库目录返回空候选");
    expect(sent.some((r) => r.url.includes("chat"))).toBe(false);
  });

  it("failed rights, prices and records are named on the card instead of passing for none", async () => {
    serve({
      "GET /api/research/entitlements": json(502, { detail: { code: "gw", message: "网关错误" } }),
      "GET /api/pricing/sheet": "network-down",
      "GET /api/research/authorizations": text(200, "<html>oops</html>"),
    });
    const card = await start();
    expect(card?.data.source_errors).toEqual({
      entitlements: "网关错误（gw）",
      pricing: "网络不可达（network_error）",
      authorizations: "响应不是 JSON（HTTP 200 · oops）（invalid_json）",
    });
    expect(candidatesOf()[0]?.cost_text).toBe("待 C03 报价");
  });

  it.each<[string, Reply, string, string]>([
    ["an empty reply keeps the rules text", completion("  ", 0.03), "rules", "排序理由未返回正文，仍用规则文案"],
    ["a failed call keeps the rules text", json(500, { detail: { code: "ai_down", message: "模型不可用" } }), "rules", "排序理由用规则兜底：模型不可用（ai_down）"],
  ])("%s", async (_case, reply, source, info) => {
    serve({ "POST /api/ai/v1/chat/completions": reply });
    const card = await start();
    expect(card?.data.rationale_source).toBe(source);
    expect(card?.data.rationale).toMatch(/^按题目关键词排序：NHANES 排在首位/);
    expect(toast).toHaveBeenCalledWith("info", info);
  });

  it("a card closed while loading is not reopened; the rationale and charge still land", async () => {
    let releaseCatalogue: (reply: Reply) => void = () => {};
    sent = installFetch((request) => {
      if (request.url === "/api/research/databases") return new Promise<Reply>((resolve) => (releaseCatalogue = resolve));
      return routes(base)(request);
    });
    project = projectWith({ question: "腰围" });
    startCandidates(project, update, toast, refreshBalance);
    const id = project.cards[0]?.id as string;
    update((p) => ({ ...p, cards: p.cards.map((c) => ({ ...c, status: "rejected" as const })) }));
    releaseCatalogue(json(200, CATALOGUE));
    await settle();
    await settle();
    expect(project.cards[0]).toMatchObject({ id, status: "rejected", chargedCny: 0.05, data: { rationale_source: "ai" } });
    expect(project.cards[0]?.data.candidates).toBeUndefined();
  });

  it("a retry runs again with the stored question", async () => {
    serve({ "GET /api/research/databases": [json(500, { detail: { code: "x", message: "挂了" } }), json(200, CATALOGUE)] });
    const card = await start();
    expect(card?.data.error).toBe("挂了（x）");
    void generateCandidates(card?.id as string, "腰围", update, toast, refreshBalance);
    await settle();
    await settle();
    expect(project.cards[0]?.data).toMatchObject({ error: null, summary: "候选 3 个" });
  });
});

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setSession } from "../../api/session";
import type { Card } from "../../projects/model";
import { heldReply, installFetch, json, requestKey, requestsTo, routes, type SentRequest } from "../../test/fakeFetch";
import { candidateWith } from "../../test/authorization";
import { cardWith, projectWith } from "../../test/projects";
import { button, click, drain, pressKey, settle } from "../../test/render";
import { clearCardTest, renderCard } from "../../test/renderCard";
import type { DatabaseCandidate } from "./candidate";

const candidate = (id: string, fields: Record<string, unknown> = {}) =>
  candidateWith(id, { cost_text: "免费（基础价与传输费同免）", cost_free: true, ...fields });

const pendingMimic = candidate("mimic-iv", {
  tier: "controlled",
  authorization_required: true,
  derived: "pending",
  delivery_mode: "template_only",
  availability_status: "restricted",
  authz: { authorization_id: "auth_1", status: "pending", submitted_at: "2025-03-01T08:00:00Z", reviewed_at: null, review_note: null, expires_at: null },
});

function c02(candidates: DatabaseCandidate[], selected: string | null, fields: Partial<Card> = {}): Card {
  return cardWith({
    id: "card_c02",
    kind: "db_candidates",
    stage: "routed",
    title: "C02 数据库候选",
    data: { question: "q", candidates, selected, rationale: "按题目关键词排序", rationale_source: "rules", source_errors: {} },
    ...fields,
  });
}

let sent: SentRequest[];

beforeEach(() => {
  setSession("tok", { email: "lin@example.org" });
  // The review polls wait for ever: these tests look at what is drawn.
  sent = installFetch(() => "hang");
});

afterEach(clearCardTest);

const foot = (view: HTMLElement) => view.querySelector(".dfoot") as HTMLElement;

describe("the candidates card", () => {
  // The tile's button is its header: named by its visible text, it takes the
  // keys, and the tags and notes below describe it.
  const tileButton = (view: HTMLElement, id: string) => view.querySelector<HTMLElement>(`[data-testid="candidate-${id}"] [role="button"]`);

  it("picks a tile with Enter and never one that cannot be chosen", () => {
    const failed = candidate("seer", { templates_error: "超时" });
    const { view, storedCard } = renderCard(projectWith({ cards: [c02([candidate("nhanes"), candidate("aging"), failed], "nhanes")] }));
    pressKey(tileButton(view, "aging"), "Enter");
    expect(storedCard()?.data.selected).toBe("aging");
    const blocked = tileButton(view, "seer") as HTMLElement;
    expect([blocked.tabIndex, blocked.getAttribute("aria-disabled"), blocked.textContent]).toEqual([-1, "true", "SEER不可选"]);
    click(view.querySelector('[data-testid="candidate-seer"]'));
    pressKey(blocked, " ");
    expect(storedCard()?.data.selected).toBe("aging");
  });

  it("names a tile by its visible header and describes it with its tags, notes and reason", () => {
    const { view } = renderCard(projectWith({ cards: [c02([pendingMimic, candidate("nhanes")], "nhanes")] }));
    const tile = tileButton(view, "mimic-iv") as HTMLElement;
    const description = (tile.getAttribute("aria-describedby") ?? "")
      .split(" ")
      .flatMap((id) => document.getElementById(id)?.textContent ?? [])
      .join(" ");
    expect([tile.getAttribute("aria-label"), tile.textContent, tile.getAttribute("aria-pressed")]).toEqual([null, "MIMIC-IV选它", "false"]);
    // The tags, then the notes and the reason (each part's text as one run).
    expect(description).toMatch(/^controlled模板包 template_onlypendingtemplate_only推荐 · index 0 审核中：已提交 .+ · blocked_reason = awaiting_grant.*mimic-iv 的理由$/);
    expect(tileButton(view, "nhanes")?.getAttribute("aria-pressed")).toBe("true");
  });

  it("watches a pending review: the footer waits and the tile says since when", () => {
    const { view } = renderCard(projectWith({ cards: [c02([pendingMimic, candidate("nhanes")], "mimic-iv")] }));
    const buttons = [...foot(view).querySelectorAll("button")].map((b) => [b.textContent, b.disabled]);
    expect(buttons[0]?.[0]).toMatch(/^审核中（已提交 .+，约 48 小时）$/);
    expect(buttons.slice(0, 4).map(([, disabled]) => disabled)).toEqual([true, false, false, true]);
    expect(buttons.map(([text]) => text)).toEqual([expect.anything(), "查看提交状态", "改选开放库", "检查中…", "都不合适 → 回 C01"]);
    expect(view.querySelector('[data-testid="candidate-mimic-iv"]')?.textContent).toContain("blocked_reason = awaiting_grant");
    expect(sent.map((r) => r.url).sort()).toEqual(["/api/research/authorizations", "/api/research/entitlements"]);
  });

  it("switches to the first open database", () => {
    const { view, storedCard, toast } = renderCard(projectWith({ cards: [c02([pendingMimic, candidate("nhanes")], "mimic-iv")] }));
    click(button(foot(view), "改选开放库"));
    expect(storedCard()?.data.selected).toBe("nhanes");
    expect(toast).toHaveBeenCalledWith("info", "已改选 NHANES");
  });

  it("offers a new attestation after a rejection, pre-filled from the last card", async () => {
    const rejected = candidate("mimic-iv", {
      ...pendingMimic,
      derived: "rejected",
      authz: { ...pendingMimic.authz, status: "rejected", review_note: "证据不清" },
    });
    const old = cardWith({
      id: "card_old",
      kind: "authorization_attest",
      status: "superseded",
      data: { database_id: "mimic-iv", holder_name: "林", credential_sha256: "f".repeat(64), dua_version: "1.5.0" },
    });
    const { view } = renderCard(projectWith({ cards: [old, c02([rejected], "mimic-iv")] }));
    expect(foot(view).textContent).toContain("review_note：证据不清");
    click(button(foot(view), "重新提交凭证"));
    await settle();
    expect(view.querySelector(".dhead h3")?.textContent).toBe("C02a 受控库授权自证（模板包交付）");
    expect(view.textContent).toContain("沿用上次编号 · sha256 ffffffff…");
    expect((view.querySelector("#authz-holder_name") as HTMLInputElement).value).toBe("林");
  });

  const CATALOGUE_ROUTES = routes({
    "GET /api/research/databases": json(200, { databases: [{ database_id: "nhanes", availability: { status: "available" } }] }),
    "GET /api/research/entitlements": json(200, {}),
    "GET /api/pricing/sheet": json(200, {}),
    "GET /api/research/authorizations": json(200, { authorizations: [] }),
    "GET /api/research/datasets/templates?database_id=nhanes": json(200, { tier: "open", templates: [] }),
  });

  it("fills again a card that a closed page left generating", async () => {
    sent = installFetch(CATALOGUE_ROUTES);
    const stale = cardWith({ id: "card_c02", kind: "db_candidates", stage: "routed", status: "generating", data: { question: "腰围", selected: null } });
    const { view, storedCard } = renderCard(projectWith({ cards: [stale] }));
    await settle();
    await settle();
    expect(storedCard()).toMatchObject({ status: "awaiting_user", data: { selected: "nhanes", summary: "候选 1 个" } });
    expect(view.querySelector('[data-testid="candidate-nhanes"]')).not.toBeNull();
  });

  it("shown again while the router ranks, neither loads nor asks again, and shows the reply when it comes", async () => {
    const CHAT = "POST /api/ai/v1/chat/completions";
    const held = heldReply();
    sent = installFetch((request) => (requestKey(request) === CHAT ? held.reply : CATALOGUE_ROUTES(request)));
    const stale = cardWith({ id: "card_c02", kind: "db_candidates", stage: "routed", status: "generating", data: { question: "腰围", selected: null } });
    const first = renderCard(projectWith({ cards: [stale] }));
    await drain();
    expect(requestsTo(sent, CHAT)).toHaveLength(1);

    const { view, storedCard } = first.showAgain();
    await drain();
    held.release(json(200, { choices: [{ message: { content: "NHANES 最贴合腰围题目" } }], quillmoor_billing: { charged_cny: 0.05 } }));
    await drain();
    expect(view.querySelector('[data-testid="candidates-rationale"]')?.textContent).toBe("database_router NHANES 最贴合腰围题目");
    expect(storedCard()?.chargedCny).toBe(0.05);
    expect([requestsTo(sent, CHAT).length, requestsTo(sent, "GET /api/research/databases").length]).toEqual([1, 1]);
  });

  it("names the sources that failed to load and offers to read them again", () => {
    const card = c02([candidate("nhanes")], "nhanes");
    const failing = { ...card, data: { ...card.data, source_errors: { authorizations: "网关错误（gw）" } } };
    const { view } = renderCard(projectWith({ cards: [failing] }));
    expect(view.querySelector('[data-testid="candidates-source-errors"]')?.textContent).toContain("授权记录读取失败：网关错误（gw）");
    expect(button(view, "重新读取")).not.toBeNull();
  });
});

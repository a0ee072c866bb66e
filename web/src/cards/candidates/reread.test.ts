import { afterEach, describe, expect, it, vi } from "vitest";
import type { Card } from "../../projects/model";
import { authorizationRecord, candidateWith } from "../../test/authorization";
import { installFetch, json, routes } from "../../test/fakeFetch";
import { cardWith, projectWith } from "../../test/projects";
import type { DatabaseCandidate } from "./candidate";
import type { SourceErrors } from "./data";
import { applyReread, readSourcesAgain, type Reread } from "./reread";

afterEach(() => {
  vi.unstubAllGlobals();
});

// As the card was filled while the rights and the sheet failed.
const nhanes = candidateWith("nhanes", {
  entitlement_status: "ready",
  permission: "",
  derived: "ready · 权限未知",
  cost_text: "待 C03 报价",
  cost_sub: "价目表未取到，本卡不推算金额；以 C03 报价返回值为准。",
});
const arxiv = candidateWith("arxiv-metadata", { derived: "ready · 权限未知", entitlement_status: "ready" });
const mimic = candidateWith("mimic-iv", {
  tier: "controlled",
  authorization_required: true,
  availability_status: "restricted",
  entitlement_status: "restricted",
  derived: "restricted",
  delivery_mode: "template_only",
  authz: null,
});

const FAILED: SourceErrors = { entitlements: "权限服务维护中（down）", pricing: "价目表维护中（down）" };

const c02 = (candidates: DatabaseCandidate[], selected: string | null, fields: Partial<Card> = {}) =>
  cardWith({
    id: "card_c02",
    kind: "db_candidates",
    stage: "routed",
    chargedCny: 0.07,
    data: { candidates, selected, question: "q", rationale: "AI 写的理由", rationale_source: "ai", source_errors: FAILED },
    ...fields,
  });

const RIGHTS = {
  database_entitlements: { nhanes: "ready", "arxiv-metadata": "ready", "mimic-iv": "pending" },
  database_permissions: { nhanes: "L5", "arxiv-metadata": "L5", "mimic-iv": "L1" },
};
const SHEET = { dataset_export: { free_rules: [{ database_id: "nhanes", waive_transfer: true }], per_gb_transfer_cny: 0.8, base: { open: 2 } } };
const approvedRecord = authorizationRecord({ authorization_id: "auth_a", status: "approved", submitted_at: "2025-03-01T08:00:00Z" });

const reread = (fields: Partial<Reread>): Reread => ({ errors: {}, ...fields });
const candidatesOf = (card: Card | undefined) => card?.data.candidates as Record<string, unknown>[];

describe("reading the failed sources again", () => {
  it("lays the fresh rights and sheet over the candidates, keeps the pick, the rationale and the charge", () => {
    const project = projectWith({ cards: [c02([nhanes, arxiv, mimic], "arxiv-metadata")] });
    const [card] = applyReread("card_c02", reread({ rights: RIGHTS, sheet: SHEET }))(project).cards;
    expect(candidatesOf(card).map((c) => [c.database_id, c.derived])).toEqual([
      ["nhanes", "ready_L5"],
      ["arxiv-metadata", "ready_L5"],
      ["mimic-iv", "pending"],
    ]);
    expect(candidatesOf(card)[0]).toMatchObject({ cost_text: "免费（基础价与传输费同免）", cost_free: true, permission: "L5" });
    expect(candidatesOf(card)[2]).toMatchObject({ cost_text: "待 C03 报价（模板包）", availability_status: "restricted" });
    expect(card?.data).toMatchObject({ selected: "arxiv-metadata", source_errors: {}, rationale: "AI 写的理由", rationale_source: "ai" });
    expect(card?.chargedCny).toBe(0.07);
  });

  it("keeps what failed again, with its new text, and what was not read", () => {
    const project = projectWith({ cards: [c02([nhanes], "nhanes")] });
    const [card] = applyReread("card_c02", reread({ sheet: SHEET, errors: { entitlements: "又失败了（gw）" } }))(project).cards;
    expect(card?.data.source_errors).toEqual({ entitlements: "又失败了（gw）" });
    expect(candidatesOf(card)[0]).toMatchObject({ derived: "ready · 权限未知", cost_free: true });
  });

  it("takes a fresh record for the candidates that need one, and keeps the stored one when records were not read", () => {
    const project = projectWith({ cards: [c02([mimic], "mimic-iv")] });
    const withRecord = applyReread("card_c02", reread({ records: [approvedRecord] }))(project);
    // The rights still say restricted: the approved record does not make it ready.
    expect(candidatesOf(withRecord.cards[0])[0]).toMatchObject({ derived: "restricted", authz: { authorization_id: "auth_a", status: "approved" } });
    const [card] = applyReread("card_c02", reread({ rights: RIGHTS }))(withRecord).cards;
    // Rights that lag (pending) behind the stored approved record: ready.
    expect(candidatesOf(card)[0]).toMatchObject({ derived: "ready_L5", authz: { authorization_id: "auth_a" }, availability_status: "ready" });
  });

  it("moves a pick the fresh rights closed to the first candidate that can be chosen", () => {
    // Rights that no longer ask for an attestation leave the controlled database restricted, and not to be chosen.
    const unrequired = { ...RIGHTS, feature_flags: { controlled_authorization_required: false } };
    const project = projectWith({ cards: [c02([nhanes, mimic], "mimic-iv")] });
    const [card] = applyReread("card_c02", reread({ rights: unrequired }))(project).cards;
    expect(candidatesOf(card)[1]).toMatchObject({ authorization_required: false, availability_status: "restricted" });
    expect(card?.data.selected).toBe("nhanes");
  });

  it("leaves a closed card alone", () => {
    const project = projectWith({ cards: [c02([nhanes], "nhanes", { status: "confirmed" })] });
    expect(applyReread("card_c02", reread({ rights: RIGHTS }))(project)).toBe(project);
  });

  it("asks only the sources named, each failing on its own", async () => {
    const sent = installFetch(
      routes({
        "GET /api/research/entitlements": json(503, { detail: { code: "down", message: "权限服务维护中" } }),
        "GET /api/pricing/sheet": json(200, SHEET),
      }),
    );
    const answers = await readSourcesAgain(["entitlements", "pricing"]);
    expect(sent.map((r) => `${r.method} ${r.url}`)).toEqual(["GET /api/research/entitlements", "GET /api/pricing/sheet"]);
    expect(answers).toEqual({ sheet: SHEET, errors: { entitlements: "权限服务维护中（down）" } });
  });
});

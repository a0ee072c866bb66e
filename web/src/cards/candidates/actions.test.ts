import { describe, expect, it } from "vitest";
import type { Card, Project } from "../../projects/model";
import { authorizationRecord, authorizationState, candidateWith } from "../../test/authorization";
import { cardWith, projectWith } from "../../test/projects";
import type { AuthorizationState } from "../authorization/state";
import {
  candidatesSnapshotEffect,
  confirmDatabase,
  firstOpenCandidate,
  footerState,
  rejectAllCandidates,
  selectCandidate,
  confirmLabel,
  watchedCandidate,
} from "./actions";
import type { DatabaseCandidate } from "./candidate";

const candidate = (id: string, fields: Partial<DatabaseCandidate> = {}) => candidateWith(id, fields);

const controlled = (derived: string, fields: Partial<DatabaseCandidate> = {}) =>
  candidate("mimic-iv", { tier: "controlled", authorization_required: true, derived, availability_status: "restricted", delivery_mode: "template_only", ...fields });

const c02 = (candidates: DatabaseCandidate[], selected: string | null, fields: Partial<Card> = {}) =>
  cardWith({ id: "card_c02", kind: "db_candidates", stage: "routed", data: { candidates, selected, question: "q" }, ...fields });

describe("footer", () => {
  it.each<[string, DatabaseCandidate | null, string, string]>([
    ["nothing selected", null, "none", "用这个库"],
    ["an open database", candidate("nhanes"), "none", "用这个库"],
    ["a granted controlled database without rows", controlled("ready_L5"), "none", "用这个库（模板包）"],
    ["a granted controlled database with rows", controlled("ready_L5", { rows_delivery_enabled: true }), "none", "用这个库"],
    ["a pending review", controlled("pending"), "pending", "用这个库（模板包）"],
    ["a rejected review", controlled("rejected"), "rejected", "用这个库（模板包）"],
    ["restricted", controlled("restricted"), "restricted", "用这个库（模板包）"],
    ["ready below L5", controlled("ready · L1"), "restricted", "用这个库（模板包）"],
    ["controlled without an authorization need", controlled("ready · L1", { authorization_required: false }), "none", "用这个库"],
  ])("%s", (_case, chosen, state, label) => {
    expect(footerState(chosen)).toBe(state);
    expect(confirmLabel(chosen)).toBe(label);
  });
});

describe("choosing and confirming", () => {
  const failed = candidate("arxiv-metadata", { templates_error: "超时（timeout）" });
  const blocked = candidate("seer", { blocked_reasons: ["legal", "quota"], tier: "deferred" });
  const project = (card: Card, fields: Partial<Project> = {}) => projectWith({ cards: [card], ...fields });

  it("selects only what can be chosen, on an open card", () => {
    const start = project(c02([candidate("nhanes"), failed], "nhanes"));
    expect(selectCandidate("card_c02", "arxiv-metadata")(start)).toBe(start);
    expect(selectCandidate("card_c02", "nhanes")(project(c02([candidate("nhanes")], null, { status: "confirmed" })))).toMatchObject({
      cards: [{ data: { selected: null } }],
    });
  });

  it("confirms with decision, stage and message, giving each other candidate its reason", () => {
    const card = c02([candidate("nhanes"), failed, blocked, candidate("eicu")], "nhanes", { chargedCny: 0.42 });
    const next = confirmDatabase("card_c02")(project(card));
    expect(next.cards[0]).toMatchObject({
      status: "confirmed",
      title: "C02 数据库候选 · NHANES",
      data: { selected: "nhanes", database_id: "nhanes", tier: "open", delivery_mode: "rows", summary: "数据来源 NHANES" },
    });
    expect(next.decisions[0]).toMatchObject({
      cardType: "db_candidates",
      stage: "routed",
      source: "ai",
      chargedCny: 0.42,
      rationale: "数据来源选用 NHANES（nhanes）：nhanes 的理由",
      choice: {
        primary_db: "nhanes",
        tier: "open",
        delivery_mode: "rows",
        rejected: [
          { db: "arxiv-metadata", reason: "模板端点读取失败：超时（timeout）" },
          { db: "seer", reason: "legal；quota" },
          { db: "eicu", reason: "与题目匹配度次于所选库" },
        ],
      },
    });
    expect(next.stage).toBe("routed");
    expect(next.messages.at(-1)?.text).toBe("已选定数据来源 NHANES（nhanes）· 档位 open · 交付 rows；下一步由 C03 取数规格与报价推进到 dataset_quoted。");
  });

  it.each<[string, Card]>([
    ["while generating", c02([candidate("nhanes")], "nhanes", { status: "generating" })],
    ["a restricted choice", c02([controlled("restricted")], "mimic-iv")],
    ["a choice that cannot be chosen", c02([failed], "arxiv-metadata")],
    ["nothing selected", c02([candidate("nhanes")], null)],
  ])("does not confirm %s", (_case, card) => {
    const start = project(card);
    expect(confirmDatabase("card_c02")(start)).toBe(start);
  });

  it("never moves the stage backwards", () => {
    expect(confirmDatabase("card_c02")(project(c02([candidate("nhanes")], "nhanes"), { stage: "imported" })).stage).toBe("imported");
  });

  it("none fits: rejected, every candidate named, the stage unchanged", () => {
    const next = rejectAllCandidates("card_c02")(project(c02([candidate("nhanes"), failed], "nhanes", { status: "generating" })));
    expect(next.cards[0]).toMatchObject({ status: "rejected", data: { summary: "都不合适，回 C01" } });
    expect(next.decisions[0]).toMatchObject({
      source: "user",
      choice: { primary_db: null, rejected: [{ db: "nhanes", reason: "用户判定都不合适" }, { db: "arxiv-metadata", reason: "用户判定都不合适" }] },
      rationale: "候选库均不匹配，回到选题澄清（C01）重述问题",
    });
    expect(next.stage).toBe("intake");
    expect(next.messages.at(-1)?.text).toBe("已放弃本轮候选：请回到「开始澄清（C01）」重述研究问题后再选库。");
  });

  it("finds the first open candidate that can be chosen", () => {
    expect(firstOpenCandidate([controlled("restricted"), failed, candidate("aging", { availability_status: "down" }), candidate("nhanes")])?.database_id).toBe("nhanes");
    expect(firstOpenCandidate([controlled("restricted")])).toBeNull();
  });
});

describe("watching a review from the candidates card", () => {
  const state = authorizationState;
  const watched = controlled("pending", { authz: { authorization_id: "auth_1", status: "pending", submitted_at: null, reviewed_at: null, review_note: null, expires_at: null } });
  const start = projectWith({ cards: [c02([candidate("nhanes"), watched], "nhanes")] });
  const record = (status: string, expires: string | null = null) => authorizationRecord({ status, submitted_at: null, expires_at: expires });

  it("watches the first candidate whose review is pending", () => {
    expect(watchedCandidate([candidate("nhanes"), controlled("restricted"), watched])?.database_id).toBe("mimic-iv");
    expect(watchedCandidate([controlled("pending", { authorization_required: false })])).toBeNull();
  });

  it.each<[string, AuthorizationState, string | null, string | null, string | null]>([
    ["approval selects it", state({ authorization: record("approved", "2026-01-02T00:00:00Z"), entitlement_status: "pending" }), "ready_L5", "MIMIC-IV 授权已通过（有效至 2026/01/02），可继续选库：模板包交付。", "ok"],
    ["a rejection recorded before the rights catch up", state({ authorization: record("rejected"), entitlement_status: "pending" }), "rejected", "MIMIC-IV 授权自证被管理员拒绝，请查看审核意见后修正重提，或改选开放库。", "err"],
    ["another status is written, silently", state({ entitlement_status: "restricted", permission: "L1" }), "restricted", null, null],
    ["still pending changes nothing", state({ authorization: record("pending"), entitlement_status: "pending" }), null, null, null],
    // The rights have not followed the approval yet: the review stays pending and watched.
    ["an approval while the rights say restricted changes nothing", state({ authorization: record("approved"), entitlement_status: "restricted", permission: "L1" }), null, null, null],
    ["an approval while the rights are ready below L5 changes nothing", state({ authorization: record("approved"), entitlement_status: "ready", permission: "L1" }), null, null, null],
  ])("%s", (_case, snapshot, derived, message, toast) => {
    const effect = candidatesSnapshotEffect("card_c02", watched, snapshot);
    expect(effect.toast?.[0] ?? null).toBe(toast);
    if (derived === null) {
      expect(effect.change).toBeNull();
      return;
    }
    const next = effect.change?.(start) as Project;
    const data = next.cards[0]?.data as { candidates: DatabaseCandidate[]; selected: string };
    expect(data.candidates[1]?.derived).toBe(derived);
    expect(data.selected).toBe(toast === "ok" ? "mimic-iv" : "nhanes");
    expect(next.messages.at(-1)?.text ?? null).toBe(message);
  });
});

import { describe, expect, it } from "vitest";
import type { Card, Project } from "../../projects/model";
import { authorizationRecord, authorizationState } from "../../test/authorization";
import { cardWith, projectWith } from "../../test/projects";

const record = (fields: Partial<AuthorizationRecord> = {}) =>
  authorizationRecord({ credential_reference_masked: "li…ic", holder_name: "林", institution: "协和", evidence_file_ref: "evf_1", ...fields });
const snapshot = (fields: Partial<AuthorizationState> = {}) =>
  authorizationState({ authorization: record(), entitlement_status: "pending", permission: "L1", ...fields });
import type { AuthorizationRecord } from "./records";
import {
  UNKNOWN_SUBMISSION_TEXT,
  closePending,
  pendingSnapshotEffect,
  resubmitAfterRejection,
  reviewTiming,
  switchToOpenDatabase,
} from "./review";
import type { AuthorizationState } from "./state";

const candidate = (id: string, tier: string, fields: Record<string, unknown> = {}) => ({
  database_id: id,
  display_name: id.toUpperCase(),
  tier,
  templates_error: null,
  availability_status: "restricted",
  authorization_required: tier === "controlled",
  derived: tier === "controlled" ? "pending" : "ready_L5",
  ...fields,
});

const pendingCard = (fields: Record<string, unknown> = {}): Card =>
  cardWith({
    id: "card_a",
    kind: "authorization_attest",
    stage: "routed",
    data: {
      mode: "pending",
      database_id: "mimic-iv",
      display_name: "MIMIC-IV",
      authorization_id: "auth_1",
      submitted_at: "2025-03-01T08:00:00Z",
      credential_reference_masked: "li…ic",
      credential_sha256: "d".repeat(64),
      holder_name: "林",
      review_note: null,
      ...fields,
    },
  });

const c02 = (id: string, candidates: unknown[], status: Card["status"] = "awaiting_user") =>
  cardWith({ id, kind: "db_candidates", stage: "routed", status, data: { candidates, selected: null } });

function run(project: Project, card: Card, state: AuthorizationState) {
  const effect = pendingSnapshotEffect(project, card, state);
  return { effect, next: effect.change === null ? project : effect.change(project) };
}

describe("a poll of the pending view", () => {
  it("approves when the rights are granted in full while the record still says pending", () => {
    const card = pendingCard();
    const project = projectWith({ cards: [c02("card_c02", [candidate("nhanes", "open"), candidate("mimic-iv", "controlled")]), card] });
    const { effect, next } = run(project, card, snapshot({ entitlement_status: "ready", permission: "L5", authorization: record({ expires_at: "2026-03-01T12:00:00Z" }) }));
    expect(effect.toast).toEqual(["ok", "MIMIC-IV 授权已通过"]);
    expect(next.cards[1]).toMatchObject({ status: "confirmed", title: "C02a 受控库授权自证 · 已通过", data: { mode: "approved", expires_at: "2026-03-01T12:00:00Z" } });
    expect(next.cards[0]?.data).toMatchObject({ selected: "mimic-iv", candidates: [expect.anything(), expect.objectContaining({ derived: "ready_L5" })] });
    expect(next.messages.at(-1)?.text).toBe("MIMIC-IV 授权已通过（有效至 2026/03/01），可继续选库：模板包交付。");
  });

  // A card that has not learnt its submission's record yet (as after a 409).
  const unlearnt = { authorization_id: null, submitted_at: null, credential_reference_masked: null };
  it.each<[string, AuthorizationState, "approved" | "pending", Record<string, unknown>?]>([
    ["a rejected record with the rights ready and L5 is approved", snapshot({ authorization: record({ status: "rejected" }), entitlement_status: "ready", permission: "L5" }), "approved"],
    ["a rejected record with the rights ready below L5 stays pending", snapshot({ authorization: record({ status: "rejected" }), entitlement_status: "ready", permission: "L3" }), "pending"],
    // The rights have not followed the approval yet: nothing is written, not even the record, so the candidates stay pending.
    ["an approved record with the rights restricted stays pending", snapshot({ authorization: record({ status: "approved" }), entitlement_status: "restricted", permission: "L1" }), "pending"],
    ["an approved record with the rights ready below L5 stays pending", snapshot({ authorization: record({ status: "approved" }), entitlement_status: "ready", permission: "L3" }), "pending"],
    ["an approved record the card has not learnt, with the rights restricted, stays pending", snapshot({ authorization: record({ status: "approved" }), entitlement_status: "restricted", permission: "L1" }), "pending", unlearnt],
    ["an approved record the card has not learnt, with the rights ready below L5, stays pending", snapshot({ authorization: record({ status: "approved" }), entitlement_status: "ready", permission: "L3" }), "pending", unlearnt],
  ])("%s", (_case, state, mode, cardFields = {}) => {
    const card = pendingCard(cardFields);
    const project = projectWith({ cards: [c02("card_c02", [candidate("mimic-iv", "controlled")]), card] });
    const { effect, next } = run(project, card, state);
    expect(next.cards[1]?.data.mode).toBe(mode);
    if (mode === "pending") expect([next, effect.toast]).toEqual([project, null]);
  });

  it("rejects with the note, keeping the card on show", () => {
    const card = pendingCard();
    const project = projectWith({ cards: [c02("card_c02", [candidate("mimic-iv", "controlled")]), card] });
    const state = snapshot({ entitlement_status: "restricted", authorization: record({ status: "rejected", review_note: "证据不清晰\n请重传", reviewed_at: "2025-03-02T00:00:00Z" }) });
    const { effect, next } = run(project, card, state);
    expect(effect.toast).toEqual(["err", "MIMIC-IV 授权自证被拒"]);
    expect(next.cards[1]).toMatchObject({ status: "awaiting_user", title: "C02a 受控库授权自证 · 被拒", data: { mode: "rejected", review_note: "证据不清晰\n请重传" } });
    expect(next.cards[0]?.data.candidates).toEqual([expect.objectContaining({ derived: "rejected" })]);
  });

  it("learns a record the card did not know, then does nothing while it stays pending", () => {
    const card = pendingCard({ authorization_id: null, submitted_at: null, credential_reference_masked: null });
    const project = projectWith({ cards: [c02("card_c02", [candidate("mimic-iv", "controlled")]), card] });
    const { next } = run(project, card, snapshot({ review_sla_hours: 24 }));
    const learnt = next.cards[1] as Card;
    expect(learnt.data).toMatchObject({ authorization_id: "auth_1", submitted_at: "2025-03-01T08:00:00Z", holder_name: "林", evidence_file_ref: "evf_1", review_sla_hours: 24 });
    expect(run(next, learnt, snapshot()).effect.change).toBeNull();
  });

  it("brings candidates that lost track back to pending", () => {
    const card = pendingCard();
    const project = projectWith({ cards: [c02("card_c02", [candidate("mimic-iv", "controlled", { derived: "restricted" })]), card] });
    const { next } = run(project, card, snapshot());
    expect(next.cards[0]?.data.candidates).toEqual([expect.objectContaining({ derived: "pending" })]);
  });

  it("says so once when the platform knows no submission of a card without an id", () => {
    const card = pendingCard({ authorization_id: null });
    const { next } = run(projectWith({ cards: [card] }), card, snapshot({ authorization: null, entitlement_status: "restricted" }));
    expect(next.cards[0]?.data.error).toBe(UNKNOWN_SUBMISSION_TEXT);
    expect(run(next, next.cards[0] as Card, snapshot({ authorization: null, entitlement_status: "restricted" })).effect.change).toBeNull();
  });
});

describe("ways out of a review", () => {
  it("switching to an open database picks each live candidates card's first open candidate and names the first", () => {
    const project = projectWith({
      cards: [
        c02("card_one", [candidate("mimic-iv", "controlled"), candidate("arxiv", "open", { templates_error: "超时" }), candidate("nhanes", "open")]),
        c02("card_two", [candidate("aging", "open")], "needs_review"),
        c02("card_closed", [candidate("x", "open")], "confirmed"),
        pendingCard(),
      ],
    });
    const next = switchToOpenDatabase("card_a")(project);
    expect(next.cards.map((c) => c.data.selected ?? c.status)).toEqual(["nhanes", "aging", "confirmed", "superseded"]);
    expect(next.cards[3]?.data.summary).toBe("MIMIC-IV 审核中 · 改选开放库继续");
    expect(next.messages.at(-1)?.text).toBe("MIMIC-IV 的自证继续在人工队列中审核；已改选开放库 NHANES，通过后 C02 会自动刷新。");
  });

  it("from the rejected view without an open candidate says where to go", () => {
    const project = projectWith({ cards: [c02("card_one", [candidate("mimic-iv", "controlled")]), pendingCard({ mode: "rejected" })] });
    const next = switchToOpenDatabase("card_a")(project);
    expect(next.messages.at(-1)?.text).toBe("候选里没有开放库，请回 C02 重选或「都不合适 → 回 C01」重述问题：回到 C02 重新选定数据来源。");
  });

  it("closing steps aside silently", () => {
    const next = closePending("card_a")(projectWith({ cards: [pendingCard()] }));
    expect(next.cards[0]).toMatchObject({ status: "superseded", data: { summary: "MIMIC-IV 审核中 · 稍后回来" } });
    expect(next.messages).toHaveLength(0);
  });

  it("resubmitting keeps the digest and the note and drops the evidence and the old submission", () => {
    const card = pendingCard({ mode: "rejected", review_note: "请重传", evidence_file_ref: "evf_1", evidence_file_name: "a.pdf" });
    const next = resubmitAfterRejection("card_a")(projectWith({ cards: [card] }));
    expect(next.cards[0]).toMatchObject({
      title: "C02a 受控库授权自证（模板包交付）",
      data: { mode: "form", credential_sha256: "d".repeat(64), review_note: "请重传", holder_name: "林", evidence_file_ref: null, evidence_file_name: null, authorization_id: null },
    });
    expect(next.messages.at(-1)?.text).toBe("按审核意见修正 MIMIC-IV 的授权自证：证据文件需重传，其余字段已预填。");
  });
});

describe("review timing", () => {
  const submitted = Date.UTC(2025, 2, 1, 8);
  const after = (minutes: number) => submitted + minutes * 60_000;
  it.each<[string, number, number, Partial<ReturnType<typeof reviewTiming>>]>([
    ["45 minutes", submitted, after(45), { elapsedText: "45 min", overdue: false }],
    ["ninety minutes", submitted, after(90), { elapsedText: "1.5 h", progress: (1.5 / 48) * 100 }],
    ["50 hours of 48 is overdue with a full bar", submitted, after(50 * 60), { overdue: true, progress: 100, elapsedText: "50.0 h" }],
    ["an unreadable submission is no time at all", Number.NaN, after(600), { elapsedHours: 0, elapsedText: "0 min", progress: 0 }],
    ["a submission in the future is never negative", after(30), submitted, { elapsedHours: 0 }],
  ])("%s", (_case, submittedMs, now, expected) => {
    expect(reviewTiming(submittedMs, 48, now)).toMatchObject(expected);
  });
});

/** Following a submitted attestation: what a poll changes, the ways out of a review, and its timing. */

import { addMessage, isLiveStatus, isoNow, patchCard, type Card, type Project } from "../../projects/model";
import type { ToastFn, ToastKind } from "../../widgets/toasts";
import type { ProjectUpdate } from "../types";
import { readCandidatesData } from "../candidates/data";
import {
  APPROVED_TITLE,
  changeAuthorizationCard,
  NO_EVIDENCE,
  REJECTED_TITLE,
  formTitle,
  readAuthorizationData,
  type AuthorizationData,
} from "./data";
import type { AuthorizationRecord } from "./records";
import { applyAuthorizationState, derivedOfCandidates, reviewOutcome, type AuthorizationState } from "./state";
import { formatDate } from "./time";

export interface ReviewEffect {
  readonly change: ((project: Project) => Project) | null;
  readonly toast: readonly [ToastKind, string] | null;
}

const NOTHING: ReviewEffect = { change: null, toast: null };

// What a decided review tells the user, the same whichever card learns of it.
export const approvedMessage = (name: string, until: string) => `${name} 授权已通过${until}，可继续选库：模板包交付。`;
export const rejectedMessage = (name: string) => `${name} 授权自证被管理员拒绝，请查看审核意见后修正重提，或改选开放库。`;

export function reviewToast(outcome: "approved" | "rejected", name: string): readonly [ToastKind, string] {
  return outcome === "approved" ? ["ok", `${name} 授权已通过`] : ["err", `${name} 授权自证被拒`];
}

export const UNKNOWN_SUBMISSION_TEXT = "服务端没有该库审核中的自证记录；请回表单重新提交。";

function liveCandidatesCards(project: Project): Card[] {
  return project.cards.filter((card) => card.kind === "db_candidates" && isLiveStatus(card.status));
}

/** What a decided review writes into the card: the record's values, else the card's own. */
function reviewedFields(record: AuthorizationRecord | null, data: AuthorizationData) {
  return {
    authorization_id: record?.authorization_id || data.authorization_id,
    reviewed_at: record?.reviewed_at ?? null,
    review_note: record?.review_note ?? null,
    credential_reference_masked: record?.credential_reference_masked ?? data.credential_reference_masked,
    error: null,
  };
}

function approve(cardId: string, snapshot: AuthorizationState) {
  return changeAuthorizationCard(cardId, (project, data) => {
    const record = snapshot.authorization;
    let next = patchCard(cardId, {
      status: "confirmed",
      title: APPROVED_TITLE,
      resolvedAt: isoNow(),
      data: {
        mode: "approved",
        ...reviewedFields(record, data),
        expires_at: record?.expires_at ?? null,
        summary: `${data.display_name} 授权已通过`,
      },
    })(project);
    next = applyAuthorizationState(next, data.database_id, snapshot);
    for (const candidates of liveCandidatesCards(next)) {
      next = patchCard(candidates.id, { data: { selected: data.database_id } })(next);
    }
    const until = record?.expires_at ? `（有效至 ${formatDate(record.expires_at)}）` : "";
    return addMessage(next, "system", approvedMessage(data.display_name, until), cardId);
  });
}

function reject(cardId: string, snapshot: AuthorizationState) {
  return changeAuthorizationCard(cardId, (project, data) => {
    const record = snapshot.authorization;
    let next = patchCard(cardId, {
      title: REJECTED_TITLE,
      data: {
        mode: "rejected",
        ...reviewedFields(record, data),
        expires_at: null,
        summary: `${data.display_name} 授权被拒`,
      },
    })(project);
    next = applyAuthorizationState(next, data.database_id, snapshot);
    return addMessage(next, "system", rejectedMessage(data.display_name), cardId);
  });
}

/** The record's fields the card learns when the platform names another submission than the card knows. */
function learnRecord(cardId: string, snapshot: AuthorizationState) {
  return (project: Project): Project => {
    const card = project.cards.find((c) => c.id === cardId);
    const record = snapshot.authorization;
    if (card === undefined || record === null) return project;
    const next = patchCard(cardId, {
      data: {
        authorization_id: record.authorization_id,
        submitted_at: record.submitted_at,
        credential_reference_masked: record.credential_reference_masked,
        ...(record.holder_name === null ? {} : { holder_name: record.holder_name }),
        ...(record.institution === null ? {} : { institution: record.institution }),
        ...(record.evidence_file_ref === null ? {} : { evidence_file_ref: record.evidence_file_ref }),
        review_sla_hours: snapshot.review_sla_hours,
      },
    })(project);
    return applyAuthorizationState(next, record.database_id, snapshot);
  };
}

/** What a poll of the pending view changes; `project` is the one on show, for the cheap checks. */
export function pendingSnapshotEffect(project: Project, card: Card, snapshot: AuthorizationState): ReviewEffect {
  const data: AuthorizationData = readAuthorizationData(card.data);
  const record = snapshot.authorization;
  const outcome = reviewOutcome(snapshot.entitlement_status, snapshot.permission, record);
  if (outcome === "approved") return { change: approve(card.id, snapshot), toast: reviewToast(outcome, data.display_name) };
  if (outcome === "rejected") return { change: reject(card.id, snapshot), toast: reviewToast(outcome, data.display_name) };
  // An approval whose rights have not followed yet: the review stays pending, and so do the candidates.
  if (outcome === "awaiting_grant") return NOTHING;
  if (
    record !== null &&
    (record.authorization_id !== data.authorization_id ||
      record.submitted_at !== data.submitted_at ||
      record.credential_reference_masked !== data.credential_reference_masked)
  ) {
    return { change: learnRecord(card.id, snapshot), toast: null };
  }
  if (record?.status === "pending") {
    const stale = derivedOfCandidates(project, data.database_id).some((label) => label !== "pending");
    return stale ? { change: (p) => applyAuthorizationState(p, data.database_id, snapshot), toast: null } : NOTHING;
  }
  if (record === null && snapshot.entitlement_status === "restricted" && data.authorization_id === null) {
    return data.error === UNKNOWN_SUBMISSION_TEXT
      ? NOTHING
      : { change: patchCard(card.id, { data: { error: UNKNOWN_SUBMISSION_TEXT } }), toast: null };
  }
  return NOTHING;
}

/** "改选开放库" from either view: the card steps aside and every open candidates card picks an open database. */
export function switchToOpenDatabase(cardId: string) {
  return changeAuthorizationCard(cardId, (project, data) => {
    const pending = data.mode === "pending";
    let next = patchCard(cardId, {
      status: "superseded",
      resolvedAt: isoNow(),
      data: { summary: pending ? `${data.display_name} 审核中 · 改选开放库继续` : `${data.display_name} · 改选开放库` },
    })(project);
    let firstName: string | null = null;
    for (const candidatesCard of next.cards.filter((c) => c.kind === "db_candidates" && ["awaiting_user", "proposed", "needs_review"].includes(c.status))) {
      const open = (readCandidatesData(candidatesCard.data).candidates ?? []).find(
        (c) => c.tier === "open" && c.templates_error === null,
      );
      if (open === undefined) continue;
      firstName ??= open.display_name;
      next = patchCard(candidatesCard.id, { data: { selected: open.database_id } })(next);
    }
    const w =
      firstName === null ? "候选里没有开放库，请回 C02 重选或「都不合适 → 回 C01」重述问题" : `已改选开放库 ${firstName}`;
    const text = pending
      ? `${data.display_name} 的自证继续在人工队列中审核；${w}，通过后 C02 会自动刷新。`
      : `${w}：回到 C02 重新选定数据来源。`;
    return addMessage(next, "system", text, cardId);
  });
}

/** "改选开放库" as the user presses it: the change, then the notice. */
export function pressSwitchToOpen(cardId: string, update: ProjectUpdate, toast: ToastFn): void {
  update(switchToOpenDatabase(cardId));
  toast("info", "已回到 C02 候选");
}

/** "关闭": the pending card steps aside; the candidates card watches the review from here on. */
export function closePending(cardId: string) {
  return changeAuthorizationCard(cardId, (project, data) => {
    const name = data.display_name;
    return patchCard(cardId, { status: "superseded", resolvedAt: isoNow(), data: { summary: `${name} 审核中 · 稍后回来` } })(project);
  });
}

/** "修正后重新提交": back to the form with everything but the evidence and the old submission's ids. */
export function resubmitAfterRejection(cardId: string) {
  return changeAuthorizationCard(cardId, (project, data) => {
    const next = patchCard(cardId, {
      title: formTitle(data.rows_delivery_enabled),
      data: {
        mode: "form",
        ...NO_EVIDENCE,
        authorization_id: null,
        submitted_at: null,
        reviewed_at: null,
        expires_at: null,
        error: null,
        summary: `${data.display_name} · 修正后重新提交`,
      },
    })(project);
    return addMessage(next, "system", `按审核意见修正 ${data.display_name} 的授权自证：证据文件需重传，其余字段已预填。`, cardId);
  });
}

export interface ReviewTiming {
  readonly elapsedHours: number;
  /** 0 to 100. */
  readonly progress: number;
  readonly overdue: boolean;
  /** "45 min" below an hour, else "1.5 h". */
  readonly elapsedText: string;
}

export function reviewTiming(submittedMs: number, slaHours: number, now: number): ReviewTiming {
  const elapsedHours = Number.isNaN(submittedMs) ? 0 : Math.max(0, (now - submittedMs) / 3_600_000);
  return {
    elapsedHours,
    progress: Math.min(100, (elapsedHours / slaHours) * 100),
    overdue: elapsedHours > slaHours,
    elapsedText: elapsedHours < 1 ? `${Math.round(elapsedHours * 60)} min` : `${elapsedHours.toFixed(1)} h`,
  };
}

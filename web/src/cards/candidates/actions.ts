/** What the user does on the candidates card, and how a review that the card watches comes back. */

import { addDecision, addMessage, advanceStage, isClosedStatus, isoNow, patchCard, type Card } from "../../projects/model";
import { approvedMessage, rejectedMessage, reviewToast, type ReviewEffect } from "../authorization/review";
import { applyAuthorizationState, reviewOutcome, type AuthorizationState } from "../authorization/state";
import { formatDate } from "../authorization/time";
import { withLatestCard } from "../shared/cardOps";
import { isSelectable, needsAuthorization, type DatabaseCandidate } from "./candidate";
import { readCandidatesData } from "./data";

export type FooterState = "none" | "pending" | "rejected" | "restricted";

/** Which footer the selected candidate needs. */
export function footerState(candidate: DatabaseCandidate | null): FooterState {
  if (candidate === null || !needsAuthorization(candidate) || candidate.derived === "ready_L5") return "none";
  if (candidate.derived === "pending") return "pending";
  if (candidate.derived === "rejected") return "rejected";
  return "restricted";
}

export function confirmLabel(candidate: DatabaseCandidate | null): string {
  return candidate !== null && needsAuthorization(candidate) && !candidate.rows_delivery_enabled
    ? "用这个库（模板包）"
    : "用这个库";
}

export function isLocked(card: Pick<Card, "status">): boolean {
  return card.status === "confirmed" || card.status === "rejected";
}

function selectedCandidate(card: Card): DatabaseCandidate | null {
  const data = readCandidatesData(card.data);
  return data.candidates?.find((c) => c.database_id === data.selected) ?? null;
}

/** Chooses a candidate while the card is open and the candidate can be chosen. */
export function selectCandidate(cardId: string, databaseId: string) {
  return withLatestCard(cardId, (card, project) => {
    if (isClosedStatus(card.status)) return project;
    const candidate = readCandidatesData(card.data).candidates?.find((c) => c.database_id === databaseId);
    if (candidate === undefined || !isSelectable(candidate)) return project;
    return patchCard(cardId, { data: { selected: databaseId } })(project);
  });
}

/** The first open-tier candidate that can be chosen. */
export function firstOpenCandidate(candidates: readonly DatabaseCandidate[]): DatabaseCandidate | null {
  return candidates.find((c) => c.tier === "open" && isSelectable(c)) ?? null;
}

function rejectionReason(candidate: DatabaseCandidate): string {
  if (candidate.templates_error !== null) return `模板端点读取失败：${candidate.templates_error}`;
  return candidate.blocked_reasons.length > 0 ? candidate.blocked_reasons.join("；") : "与题目匹配度次于所选库";
}

/** Confirms the selected database: decision, stage and message in one change; null when it cannot be used. */
export function confirmDatabase(cardId: string) {
  return withLatestCard(cardId, (card, project) => {
    if (card.status === "generating" || isClosedStatus(card.status)) return project;
    const chosen = selectedCandidate(card);
    if (chosen === null || !isSelectable(chosen) || footerState(chosen) !== "none") return project;
    const others = (readCandidatesData(card.data).candidates ?? []).filter((c) => c.database_id !== chosen.database_id);
    const { database_id: id, display_name: name, tier, delivery_mode: mode } = chosen;
    let next = patchCard(cardId, {
      status: "confirmed",
      resolvedAt: isoNow(),
      title: `C02 数据库候选 · ${name}`,
      data: { selected: id, database_id: id, tier, delivery_mode: mode, summary: `数据来源 ${name}` },
    })(project);
    next = addDecision(next, {
      cardType: "db_candidates",
      stage: "routed",
      source: "ai",
      choice: {
        primary_db: id,
        tier,
        delivery_mode: mode,
        rejected: others.map((c) => ({ db: c.database_id, reason: rejectionReason(c) })),
      },
      rationale: `数据来源选用 ${name}（${id}）：${chosen.reason}`,
      chargedCny: card.chargedCny,
    });
    next = advanceStage(next, "routed");
    return addMessage(
      next,
      "system",
      `已选定数据来源 ${name}（${id}）· 档位 ${tier} · 交付 ${mode}；下一步由 C03 取数规格与报价推进到 dataset_quoted。`,
    );
  });
}

/** None of the candidates fits: the card closes as rejected and the user goes back to clarification. */
export function rejectAllCandidates(cardId: string) {
  return withLatestCard(cardId, (card, project) => {
    if (isClosedStatus(card.status)) return project;
    const candidates = readCandidatesData(card.data).candidates ?? [];
    let next = patchCard(cardId, { status: "rejected", resolvedAt: isoNow(), data: { summary: "都不合适，回 C01" } })(project);
    next = addDecision(next, {
      cardType: "db_candidates",
      stage: "routed",
      source: "user",
      choice: { primary_db: null, rejected: candidates.map((c) => ({ db: c.database_id, reason: "用户判定都不合适" })) },
      rationale: "候选库均不匹配，回到选题澄清（C01）重述问题",
      chargedCny: card.chargedCny,
    });
    return addMessage(next, "system", "已放弃本轮候选：请回到「开始澄清（C01）」重述研究问题后再选库。");
  });
}

/** The first candidate whose review is pending: the one the card watches. */
export function watchedCandidate(candidates: readonly DatabaseCandidate[]): DatabaseCandidate | null {
  return candidates.find((c) => needsAuthorization(c) && c.derived === "pending") ?? null;
}

/** What a poll of the watched review changes on the candidates card. */
export function candidatesSnapshotEffect(cardId: string, candidate: DatabaseCandidate, snapshot: AuthorizationState): ReviewEffect {
  const { database_id: id, display_name: name } = candidate;
  const outcome = reviewOutcome(snapshot.entitlement_status, snapshot.permission, snapshot.authorization);
  if (outcome === "approved") {
    const expires = snapshot.authorization?.expires_at ?? null;
    const until = expires === null ? "" : `（有效至 ${formatDate(expires)}）`;
    return {
      change: (project) => {
        let next = applyAuthorizationState(project, id, snapshot);
        next = patchCard(cardId, { data: { selected: id } })(next);
        return addMessage(next, "system", approvedMessage(name, until), cardId);
      },
      toast: reviewToast(outcome, name),
    };
  }
  if (outcome === "rejected") {
    return {
      change: (project) => addMessage(applyAuthorizationState(project, id, snapshot), "system", rejectedMessage(name), cardId),
      toast: reviewToast(outcome, name),
    };
  }
  // An approval whose rights have not followed yet leaves the review pending, and watched.
  if (outcome === "open" && snapshot.entitlement_status !== "pending" && snapshot.entitlement_status !== "") {
    return { change: (project) => applyAuthorizationState(project, id, snapshot), toast: null };
  }
  return { change: null, toast: null };
}

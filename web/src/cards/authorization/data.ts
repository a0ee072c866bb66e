/** The authorization card's record: its data read tolerantly, its titles and commitments, and how a card is opened. */

import { addMessage, upsertCard, type Card, type CardData, type Project } from "../../projects/model";
import { asFiniteNumber, asText, firstNonEmptyText, nonEmptyText, textOrNull } from "../../values";
import type { ToastFn } from "../../widgets/toasts";
import { newCard, withLatestCard } from "../shared/cardOps";
import type { ProjectUpdate } from "../types";
import { credentialKindFor, isCredentialKind, type CredentialKind } from "./credentials";
import { recordFromSummary, type AuthorizationRecord, type AuthorizationSummary } from "./records";
import { reviewSlaHours } from "./state";

export type AuthorizationMode = "form" | "pending" | "rejected" | "approved";

export interface AuthorizationData {
  readonly mode: AuthorizationMode;
  readonly database_id: string;
  readonly display_name: string;
  readonly credential_kind: CredentialKind;
  readonly rows_delivery_enabled: boolean;
  readonly origin_card_id: string | null;
  readonly holder_name: string;
  readonly institution: string;
  /** YYYY-MM-DD, or empty. */
  readonly credential_valid_until: string;
  readonly dua_version: string;
  /** The digest of the credential number; the number itself is never kept. */
  readonly credential_sha256: string | null;
  readonly evidence_file_ref: string | null;
  readonly evidence_file_name: string | null;
  /** The media type the file was chosen with; kept on this machine only. */
  readonly evidence_file_type: string | null;
  readonly evidence_size_bytes: number | null;
  readonly evidence_sha256: string | null;
  readonly authorization_id: string | null;
  readonly submitted_at: string | null;
  readonly reviewed_at: string | null;
  readonly expires_at: string | null;
  /** An empty note stays empty: the reviewer wrote nothing. */
  readonly review_note: string | null;
  readonly credential_reference_masked: string | null;
  readonly review_sla_hours: number;
  readonly error: string | null;
  readonly summary: string;
}

const MODES: readonly AuthorizationMode[] = ["form", "pending", "rejected", "approved"];

export function readAuthorizationData(data: CardData): AuthorizationData {
  const databaseId = asText(data.database_id);
  return {
    mode: MODES.includes(data.mode as AuthorizationMode) ? (data.mode as AuthorizationMode) : "form",
    database_id: databaseId,
    display_name: asText(data.display_name, databaseId),
    credential_kind: isCredentialKind(data.credential_kind) ? data.credential_kind : credentialKindFor(databaseId),
    rows_delivery_enabled: data.rows_delivery_enabled === true,
    origin_card_id: nonEmptyText(data.origin_card_id),
    holder_name: asText(data.holder_name),
    institution: asText(data.institution),
    credential_valid_until: asText(data.credential_valid_until),
    dua_version: asText(data.dua_version),
    credential_sha256: nonEmptyText(data.credential_sha256),
    evidence_file_ref: nonEmptyText(data.evidence_file_ref),
    evidence_file_name: nonEmptyText(data.evidence_file_name),
    evidence_file_type: nonEmptyText(data.evidence_file_type),
    evidence_size_bytes: asFiniteNumber(data.evidence_size_bytes),
    evidence_sha256: nonEmptyText(data.evidence_sha256),
    authorization_id: nonEmptyText(data.authorization_id),
    submitted_at: nonEmptyText(data.submitted_at),
    reviewed_at: nonEmptyText(data.reviewed_at),
    expires_at: nonEmptyText(data.expires_at),
    review_note: textOrNull(data.review_note),
    credential_reference_masked: nonEmptyText(data.credential_reference_masked),
    review_sla_hours: reviewSlaHours(data.review_sla_hours),
    error: textOrNull(data.error),
    summary: asText(data.summary),
  };
}

export const PENDING_TITLE = "C02a 受控库授权自证 · 审核中";
export const REJECTED_TITLE = "C02a 受控库授权自证 · 被拒";
export const APPROVED_TITLE = "C02a 受控库授权自证 · 已通过";

export function formTitle(rowsDelivery: boolean): string {
  return rowsDelivery ? "C02a 受控库授权自证（行级数据交付）" : "C02a 受控库授权自证（模板包交付）";
}

/** The four commitments of the form; the fourth depends on rows delivery. */
export function commitmentTexts(rowsDelivery: boolean): readonly string[] {
  return [
    "① 本人持有该凭证且当前有效",
    "② 仅用于本课题",
    "③ 不再分发行级数据",
    rowsDelivery
      ? "④ 知悉行级数据只落本机与后端临时区、永不进入 AI 模型，且交付包 7 天到期"
      : "④ 知悉首版不下发行级数据；如日后开通行级交付，行级数据只落本机与后端临时区、永不进入 AI 模型",
  ];
}

/**
 * A change of the authorization card with that id, given its data read
 * tolerantly; an unknown id changes nothing.
 */
export function changeAuthorizationCard(
  cardId: string,
  change: (project: Project, data: AuthorizationData) => Project,
): (project: Project) => Project {
  return withLatestCard(cardId, (card, project) => change(project, readAuthorizationData(card.data)));
}

/** The evidence fields, emptied. */
export const NO_EVIDENCE = {
  evidence_file_ref: null,
  evidence_file_name: null,
  evidence_file_type: null,
  evidence_size_bytes: null,
  evidence_sha256: null,
} as const;

/** The last authorization card of the database, whatever its status. */
export function latestAuthorizationCard(project: Project, databaseId: string): Card | null {
  for (let i = project.cards.length - 1; i >= 0; i -= 1) {
    const card = project.cards[i] as Card;
    if (card.kind === "authorization_attest" && card.data.database_id === databaseId) return card;
  }
  return null;
}

export type Prefill = Partial<
  Pick<AuthorizationData, "credential_kind" | "holder_name" | "institution" | "credential_valid_until" | "dua_version" | "credential_sha256">
>;

export interface StartOptions {
  readonly databaseId: string;
  readonly displayName: string;
  readonly originCardId: string | null;
  readonly rowsDeliveryEnabled: boolean;
  /** Default "form". */
  readonly mode?: "form" | "pending";
  readonly authorization?: AuthorizationRecord | null;
  readonly prefill?: Prefill;
}

const firstOrNull = (...values: (string | null | undefined)[]): string | null => firstNonEmptyText(...values) || null;

/** The data of a new authorization card: the given values, else the record's, else the last card's. */
export function newAuthorizationData(options: StartOptions, previous: AuthorizationData | null): Record<string, unknown> {
  const pre = options.prefill ?? {};
  const rec = options.authorization ?? null;
  const prev = previous;
  const pending = options.mode === "pending";
  const kind = isCredentialKind(pre.credential_kind)
    ? pre.credential_kind
    : isCredentialKind(rec?.credential_kind)
      ? rec.credential_kind
      : credentialKindFor(options.databaseId);
  return {
    mode: pending ? "pending" : "form",
    database_id: options.databaseId,
    display_name: options.displayName,
    rows_delivery_enabled: options.rowsDeliveryEnabled,
    origin_card_id: options.originCardId,
    credential_kind: kind,
    holder_name: firstNonEmptyText(pre.holder_name, rec?.holder_name, prev?.holder_name),
    institution: firstNonEmptyText(pre.institution, rec?.institution, prev?.institution),
    credential_valid_until: firstNonEmptyText(pre.credential_valid_until, prev?.credential_valid_until),
    dua_version: firstNonEmptyText(pre.dua_version, prev?.dua_version),
    credential_sha256: firstOrNull(pre.credential_sha256, prev?.credential_sha256),
    evidence_file_ref: pending ? firstOrNull(prev?.evidence_file_ref, rec?.evidence_file_ref) : null,
    evidence_file_name: pending ? (prev?.evidence_file_name ?? null) : null,
    evidence_file_type: pending ? (prev?.evidence_file_type ?? null) : null,
    evidence_size_bytes: pending ? (prev?.evidence_size_bytes ?? null) : null,
    evidence_sha256: pending ? (prev?.evidence_sha256 ?? null) : null,
    authorization_id: pending ? firstOrNull(rec?.authorization_id, prev?.authorization_id) : null,
    submitted_at: pending ? firstOrNull(rec?.submitted_at, prev?.submitted_at) : null,
    credential_reference_masked: pending ? firstOrNull(rec?.credential_reference_masked, prev?.credential_reference_masked) : null,
    reviewed_at: null,
    review_note: null,
    expires_at: null,
    error: null,
    review_sla_hours: prev?.review_sla_hours ?? reviewSlaHours(undefined),
    summary: `${options.displayName} · ${pending ? "审核中" : "填写自证"}`,
  };
}

/** Opens an authorization card for the database; any other live one is superseded. */
export function startAuthorizationCard(project: Project, update: ProjectUpdate, toast: ToastFn, options: StartOptions): Card {
  const previous = latestAuthorizationCard(project, options.databaseId);
  const data = newAuthorizationData(options, previous === null ? null : readAuthorizationData(previous.data));
  const pending = options.mode === "pending";
  const card = newCard({
    kind: "authorization_attest",
    stage: "routed",
    title: pending ? PENDING_TITLE : formTitle(options.rowsDeliveryEnabled),
    data,
  });
  const name = options.displayName;
  const text = pending
    ? `${name} 授权自证审核中（约 ${String(data.review_sla_hours)} 小时）。`
    : `${name} 为受控库：先完成凭证自证（C02a），人工审核通过后才能进入取数。`;
  update((latest) => addMessage(upsertCard(latest, card), "system", text, card.id));
  if (!pending) toast("info", `请完成 ${name} 的授权自证`);
  return card;
}

export interface WatchedCandidate {
  readonly database_id: string;
  readonly display_name: string;
  readonly rows_delivery_enabled: boolean;
  readonly authz: AuthorizationSummary | null;
}

/**
 * "查看提交状态": the database's last authorization card is shown again in
 * its pending view, unless it was approved; otherwise a pending card is opened.
 */
export function viewSubmission(
  project: Project,
  update: ProjectUpdate,
  toast: ToastFn,
  candidate: WatchedCandidate,
  originCardId: string,
): void {
  const existing = latestAuthorizationCard(project, candidate.database_id);
  const { authz } = candidate;
  if (existing === null || existing.status === "confirmed") {
    const authorization = authz === null ? null : recordFromSummary(candidate.database_id, authz);
    startAuthorizationCard(project, update, toast, {
      databaseId: candidate.database_id,
      displayName: candidate.display_name,
      originCardId,
      rowsDeliveryEnabled: candidate.rows_delivery_enabled,
      mode: "pending",
      authorization,
    });
    return;
  }
  update(withLatestCard(existing.id, (card, latest) => {
    const data = readAuthorizationData(card.data);
    const newer =
      authz !== null && authz.status === "pending" && authz.authorization_id !== "" && authz.authorization_id !== data.authorization_id
        ? {
            authorization_id: authz.authorization_id,
            submitted_at: authz.submitted_at,
            reviewed_at: null,
            review_note: null,
            expires_at: null,
            credential_reference_masked: null,
            ...NO_EVIDENCE,
          }
        : {};
    const reopened: Card = {
      ...card,
      status: "awaiting_user",
      resolvedAt: null,
      title: PENDING_TITLE,
      data: { ...card.data, mode: "pending", error: null, summary: `${data.display_name} · 审核中`, ...newer },
    };
    // Moved to the end of the list, it becomes the active card.
    const others = { ...latest, cards: latest.cards.filter((c) => c.id !== card.id) };
    return upsertCard(others, reopened);
  }));
}


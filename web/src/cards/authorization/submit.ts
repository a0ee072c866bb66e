/** Submitting an attestation: the local check, the request body, the platform's answer and its refusals. */

import { APP_KIND } from "../../api/ai";
import { RequestError, errorText } from "../../api/errors";
import { addMessage, isoNow, patchCard } from "../../projects/model";
import { RuntimeConfig } from "../../runtime/config";
import { asObject } from "../../values";
import { isCredentialKind } from "./credentials";
import { NO_EVIDENCE, PENDING_TITLE, changeAuthorizationCard, commitmentTexts, type AuthorizationData } from "./data";
import { detailText } from "./evidence";
import { normaliseAuthorization } from "./records";
import { applyAuthorizationState, reviewSlaHours, type AuthorizationState } from "./state";

/** What the form holds only while it is shown. */
export interface FormView {
  /** The typed credential number; never stored. */
  readonly credentialNumber: string;
  /** Reuses the stored digest instead of a typed number. */
  readonly reuse: boolean;
  /** The four commitments and the notice, all ticked. */
  readonly allTicked: boolean;
}

export type CheckKey =
  | "holder_name"
  | "institution"
  | "credential_id"
  | "credential_valid_until"
  | "evidence"
  | "credential_kind"
  | "commit";

export type CheckErrors = Partial<Record<CheckKey, string>>;

/** The errors of the local check, by field; empty when the form may be sent. */
export function checkAttestation(data: AuthorizationData, view: FormView, requiredKind: string, today: string): CheckErrors {
  const errors: CheckErrors = {};
  if (data.holder_name.trim() === "") errors.holder_name = "必填：与凭证账户一致的姓名";
  if (data.institution.trim() === "") errors.institution = "必填：所属机构（后端 institution 必填）";
  if (view.credentialNumber.trim() === "" && !view.reuse) {
    errors.credential_id = "必填：PhysioNet 用户名 / SEER 协议编号（本地只算 sha256）";
  }
  if (data.credential_valid_until === "") errors.credential_valid_until = "必填：凭证有效期";
  else if (data.credential_valid_until < today) {
    errors.credential_valid_until = "凭证已过期（422 credential_expired，本地拒交）：有效期不得早于今日";
  }
  if (data.evidence_file_ref === null) errors.evidence = "必须上传凭证截图 / PDF（422 evidence_file_required）";
  if (data.credential_kind !== requiredKind) {
    errors.credential_kind = `该库要求 ${requiredKind}（422 credential_kind_not_allowed_for_database，本地预检）`;
  }
  if (!view.allTicked) errors.commit = "4 条承诺与不可撤销知悉须全部勾选（否则 403 attestation_required）";
  return errors;
}

/** Reuse mode is possible only with a stored digest. */
export function canReuse(data: AuthorizationData): boolean {
  return data.credential_sha256 !== null;
}

/** The request body; `credentialReference` is the digest, never the number. */
export function attestationBody(data: AuthorizationData, credentialReference: string, projectTitle: string) {
  const dua = data.dua_version.trim();
  return {
    databases: [
      {
        database_id: data.database_id,
        credential_kind: data.credential_kind,
        credential_reference: credentialReference,
        evidence: {
          evidence_file_ref: data.evidence_file_ref,
          evidence_file_name: data.evidence_file_name,
          evidence_sha256: data.evidence_sha256,
          credential_valid_until: data.credential_valid_until,
          dua_version: dua === "" ? null : dua,
          project_title: projectTitle,
          commitments: commitmentTexts(data.rows_delivery_enabled),
          rows_delivery_enabled_at_attest: data.rows_delivery_enabled,
          client: `${APP_KIND}/${RuntimeConfig.version} C02a`,
        },
      },
    ],
    holder_name: data.holder_name.trim(),
    institution: data.institution.trim(),
    attestation: true,
  };
}

function pendingState(authorization: AuthorizationState["authorization"], slaHours: number): AuthorizationState {
  return {
    authorization,
    entitlement_status: "pending",
    permission: "L1",
    rows_delivery_enabled: null,
    authorization_required: null,
    review_sla_hours: slaHours,
    partial_error: null,
  };
}

/** The accepted submission: the card turns to its pending view and the candidates learn of the review. */
export function acceptSubmission(cardId: string, answer: unknown, credentialReference: string) {
  return changeAuthorizationCard(cardId, (project, data) => {
    const records = asObject(answer)?.authorizations;
    const list = (Array.isArray(records) ? records : []).map(normaliseAuthorization);
    const record = list.find((r) => r?.database_id === data.database_id) ?? list[0] ?? null;
    const submittedAt = record?.submitted_at ?? isoNow();
    const hours = reviewSlaHours(asObject(answer)?.review_sla_hours, data.review_sla_hours);
    const id = record?.authorization_id ?? null;
    let next = patchCard(cardId, {
      title: PENDING_TITLE,
      data: {
        mode: "pending",
        credential_sha256: credentialReference,
        authorization_id: id,
        submitted_at: submittedAt,
        review_sla_hours: hours,
        reviewed_at: null,
        review_note: null,
        expires_at: null,
        error: null,
        summary: `${data.display_name} · 审核中`,
      },
    })(project);
    next = applyAuthorizationState(
      next,
      data.database_id,
      pendingState(
        {
          authorization_id: id ?? "",
          database_id: data.database_id,
          status: "pending",
          credential_kind: data.credential_kind,
          credential_reference_masked: null,
          holder_name: data.holder_name,
          institution: data.institution,
          evidence_file_ref: data.evidence_file_ref,
          submitted_at: submittedAt,
          reviewed_at: null,
          review_note: null,
          expires_at: null,
        },
        hours,
      ),
    );
    return addMessage(
      next,
      "system",
      `已提交 ${data.display_name} 授权自证（authorization_id ${id ?? "—"}），预计 ${hours} 小时内完成人工审核；通过后会自动提示。`,
      cardId,
    );
  });
}

/**
 * A review of the database is already pending: the card shows it instead.
 * The digest sent is kept, so that a later resubmission can reuse it.
 */
export function switchToPending(cardId: string, credentialReference: string | null) {
  return changeAuthorizationCard(cardId, (project, data) => {
    let next = patchCard(cardId, {
      title: PENDING_TITLE,
      data: {
        mode: "pending",
        authorization_id: null,
        submitted_at: null,
        reviewed_at: null,
        review_note: null,
        error: null,
        summary: `${data.display_name} · 审核中`,
        ...(credentialReference === null ? {} : { credential_sha256: credentialReference }),
      },
    })(project);
    next = applyAuthorizationState(next, data.database_id, pendingState(null, data.review_sla_hours));
    return addMessage(next, "system", `${data.display_name} 已有审核中的自证，切换到提交状态。`, cardId);
  });
}

export type SubmissionFailure =
  | { readonly kind: "pending"; readonly text: string }
  | { readonly kind: "shown"; readonly text: string; readonly data: Readonly<Record<string, unknown>> };

const shown = (text: string, data: Readonly<Record<string, unknown>> = {}): SubmissionFailure => ({ kind: "shown", text, data });

function kindMismatch(error: RequestError): SubmissionFailure {
  const reason = detailText(error, "reason");
  if (reason === "open_database_needs_no_authorization") return shown("该库是开放库，不需要授权自证（422）。请回 C02 直接选用。");
  if (reason === "database_not_found") return shown("后端不认识这个 database_id（422 database_not_found）。");
  if (reason === "plaintext_in_evidence") return shown("证据字典里出现了明文键（422 plaintext_in_evidence），属前端缺陷，已阻止。");
  const expected = detailText(error, "expected_credential_kind");
  const named = expected === "" ? "" : `：该库要求 ${expected}，已替你改选`;
  const text = `凭证类型与库不匹配（422 credential_kind_not_allowed_for_database）${named}。`;
  return shown(text, isCredentialKind(expected) ? { credential_kind: expected } : {});
}

/** What a refused submission means for the card. */
export function submissionFailure(error: unknown): SubmissionFailure {
  if (!(error instanceof RequestError)) return shown(errorText(error));
  const { status, code } = error;
  if (status === 403 && code === "attestation_required") {
    return shown("承诺声明未被后端接受（403 attestation_required）：请勾齐全部承诺后重新提交。");
  }
  if (status === 409 && code === "authorization_pending_exists") {
    return { kind: "pending", text: "该库已有一条审核中的自证（409 authorization_pending_exists），无需重复提交，已切到提交状态。" };
  }
  if (status === 422) {
    if (code === "credential_kind_not_allowed_for_database") return kindMismatch(error);
    if (code === "evidence_file_required") {
      return shown("后端没找到证据文件（422 evidence_file_required）：上传引用已失效，请重新上传凭证截图 / PDF。", NO_EVIDENCE);
    }
    if (code === "credential_expired") {
      return shown("凭证已过期（422 credential_expired）：请更新 credential_valid_until 或续签后再提交。");
    }
    return shown(`请求体不合法（422 ${code}）：${error.message}`);
  }
  if (status === 401) return shown("登录已失效（401），请重新登录后再提交。");
  return shown(errorText(error));
}

/** The cancelled form: the card closes and the candidates card is on show again. */
export function cancelAttestation(cardId: string) {
  return changeAuthorizationCard(cardId, (project, data) => {
    const name = data.display_name;
    const next = patchCard(cardId, { status: "rejected", resolvedAt: isoNow(), data: { summary: `${name} · 取消自证` } })(project);
    return addMessage(next, "system", "已取消授权自证，回到 C02。", cardId);
  });
}



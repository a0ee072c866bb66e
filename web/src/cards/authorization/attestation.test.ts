import { describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import { activeCard, type Card } from "../../projects/model";
import { cardWith, projectWith } from "../../test/projects";
import {
  PENDING_TITLE,
  latestAuthorizationCard,
  newAuthorizationData,
  readAuthorizationData,
  startAuthorizationCard,
  viewSubmission,
  type AuthorizationData,
} from "./data";
import { checkEvidenceFile, evidenceMark, formatFileSize, readUploadAnswer, uploadErrorText } from "./evidence";
import type { AuthorizationRecord } from "./records";
import { acceptSubmission, attestationBody, cancelAttestation, checkAttestation, submissionFailure, switchToPending } from "./submit";

const TODAY = "2025-03-10";
const data = (fields: Record<string, unknown> = {}): AuthorizationData =>
  readAuthorizationData({
    mode: "form",
    database_id: "mimic-iv",
    display_name: "MIMIC-IV",
    credential_kind: "physionet_dua",
    holder_name: " 林研究员 ",
    institution: "协和医院",
    credential_valid_until: TODAY,
    dua_version: "  ",
    evidence_file_ref: "evf_1",
    evidence_file_name: "scan.PDF",
    evidence_sha256: "e3b0",
    evidence_size_bytes: 2048,
    ...fields,
  });

describe("reading stored authorization data", () => {
  it.each<[string, Record<string, unknown>, Partial<AuthorizationData>]>([
    ["an unknown mode reads as the form", { mode: "weird" }, { mode: "form" }],
    ["a missing name reads as the id", { database_id: "seer" }, { display_name: "seer", credential_kind: "seer_agreement" }],
    ["an invalid kind reads as the database's", { database_id: "eicu", credential_kind: "passport" }, { credential_kind: "physionet_dua" }],
    ["only true is rows delivery", { rows_delivery_enabled: "true" }, { rows_delivery_enabled: false }],
    ["empty optional texts read as null, an empty note stays", { credential_sha256: "", review_note: "" }, { credential_sha256: null, review_note: "" }],
    ["a review time that is not positive reads as 48", { review_sla_hours: 0 }, { review_sla_hours: 48 }],
    ["a size that is no number reads as null", { evidence_size_bytes: "12" }, { evidence_size_bytes: null }],
    ["an error must be text", { error: { code: 1 } }, { error: null }],
  ])("%s", (_case, stored, expected) => {
    expect(readAuthorizationData(stored)).toMatchObject(expected);
  });
});

describe("evidence files", () => {
  const file = (name: string, type: string, size: number) => ({ name, type, size });
  it.each<[string, ReturnType<typeof file>, string | null]>([
    ["scan.PDF with an empty type passes by its name", file("scan.PDF", "", 1000), null],
    ["scan.bin of type image/png passes by its type", file("scan.bin", "image/png", 1000), null],
    ["exactly 10 MiB passes", file("a.jpeg", "image/jpeg", 10_485_760), null],
    ["one byte more is refused", file("a.jpg", "", 10_485_761), "文件 10,485,761 B 超过上限 10 MB（10,485,760 B；413 evidence_file_too_large，本地拒收）"],
    ["an 11 MiB file is refused", file("a.pdf", "application/pdf", 11_534_336), "文件 11,534,336 B 超过上限 10 MB（10,485,760 B；413 evidence_file_too_large，本地拒收）"],
    ["a word file is refused by type before size", file("cv.docx", "application/msword", 99_999_999), "只收 pdf / png / jpg（415 evidence_file_type_unsupported，本地拒收）：cv.docx"],
    ["a name without a dot is no extension", file("pdf", "", 10), "只收 pdf / png / jpg（415 evidence_file_type_unsupported，本地拒收）：pdf"],
    ["an empty file", file("a.png", "image/png", 0), "空文件（422 evidence_file_required）"],
  ])("%s", (_case, chosen, expected) => {
    expect(checkEvidenceFile(chosen)).toBe(expected);
  });

  it.each<[string | null, string | null, string]>([
    ["scan.PDF", null, "📄"],
    ["a.pdf", "", "📄"],
    ["scan", "application/pdf", "📄"],
    ["scan.bin", "application/pdf", "📄"],
    ["shot.png", "image/png", "🖼"],
    ["photo.jpeg", null, "🖼"],
    ["pdf", "", "🖼"],
    [null, null, "🖼"],
  ])("the uploaded %s of type %s is marked %s", (name, type, mark) => {
    expect(evidenceMark(name, type)).toBe(mark);
  });

  it.each<[number | null, string]>([
    [812, "812 B"],
    [12_345, "12 KB"],
    [3_565_158, "3.4 MB"],
    [null, "—"],
  ])("size %s reads %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each<[string, unknown, string]>([
    ["413", new RequestError(413, "payload_too_large", "x"), "证据文件超过 10 MB（413 evidence_file_too_large），请压缩后重传。"],
    ["415 by code", new RequestError(400, "evidence_file_type_unsupported", "x"), "证据文件类型不支持（415 evidence_file_type_unsupported）：只收 pdf / png / jpg，按文件头识别。"],
    ["quota", new RequestError(429, "evidence_upload_quota_exceeded", "x"), "未挂接的证据文件已达上限（429 evidence_upload_quota_exceeded）：先提交一次自证，或稍后再传。"],
    ["rate limit with a number", new RequestError(429, "rate_limited", "x", { retry_after: 30 }), "上传过于频繁（429 rate_limited），30 秒后再试。"],
    ["rate limit without one", new RequestError(429, "rate_limited", "x", "slow down"), "上传过于频繁（429 rate_limited），稍后再试。"],
    ["another request error", new RequestError(500, "boom", "内部错误"), "上传失败：内部错误（boom）"],
    ["any other error", new Error("断网"), "断网"],
  ])("upload refusal: %s", (_case, error, text) => {
    expect(uploadErrorText(error)).toBe(text);
  });

  it("needs a reference in the upload's answer", () => {
    expect(readUploadAnswer({ evidence_file_ref: "evf_9", size_bytes: 10, sha256: "ab" })).toEqual({
      evidence_file_ref: "evf_9",
      evidence_size_bytes: 10,
      evidence_sha256: "ab",
    });
    expect(() => readUploadAnswer({ upload_id: "u" })).toThrow("上传答复缺少 evidence_file_ref");
  });
});

describe("the local check before submission", () => {
  const view = { credentialNumber: "lin-physio", reuse: false, allTicked: true };
  it("passes a complete form whose validity ends today", () => {
    expect(checkAttestation(data(), view, "physionet_dua", TODAY)).toEqual({});
  });

  it.each<[string, Record<string, unknown>, Partial<typeof view>, string, Record<string, string>]>([
    ["blank holder and institution", { holder_name: " ", institution: "" }, {}, "physionet_dua", {
      holder_name: "必填：与凭证账户一致的姓名",
      institution: "必填：所属机构（后端 institution 必填）",
    }],
    ["no number and no reuse", {}, { credentialNumber: "  " }, "physionet_dua", { credential_id: "必填：PhysioNet 用户名 / SEER 协议编号（本地只算 sha256）" }],
    ["no validity", { credential_valid_until: "" }, {}, "physionet_dua", { credential_valid_until: "必填：凭证有效期" }],
    ["validity yesterday", { credential_valid_until: "2025-03-09" }, {}, "physionet_dua", {
      credential_valid_until: "凭证已过期（422 credential_expired，本地拒交）：有效期不得早于今日",
    }],
    ["no evidence", { evidence_file_ref: null }, {}, "physionet_dua", { evidence: "必须上传凭证截图 / PDF（422 evidence_file_required）" }],
    ["the wrong kind", {}, {}, "seer_agreement", { credential_kind: "该库要求 seer_agreement（422 credential_kind_not_allowed_for_database，本地预检）" }],
    ["a commitment left unticked", {}, { allTicked: false }, "physionet_dua", { commit: "4 条承诺与不可撤销知悉须全部勾选（否则 403 attestation_required）" }],
  ])("%s", (_case, fields, viewFields, kind, expected) => {
    expect(checkAttestation(data(fields), { ...view, ...viewFields }, kind, TODAY)).toEqual(expected);
  });

  it("reusing the stored digest needs no typed number", () => {
    expect(checkAttestation(data({ credential_sha256: "ab" }), { ...view, credentialNumber: "", reuse: true }, "physionet_dua", TODAY)).toEqual({});
  });
});

describe("the attestation request", () => {
  it("carries the digest, trimmed names, the commitments on show and no number", () => {
    const body = attestationBody(data(), "f".repeat(64), "腰围研究");
    expect(body).toEqual({
      databases: [
        {
          database_id: "mimic-iv",
          credential_kind: "physionet_dua",
          credential_reference: "f".repeat(64),
          evidence: {
            evidence_file_ref: "evf_1",
            evidence_file_name: "scan.PDF",
            evidence_sha256: "e3b0",
            credential_valid_until: TODAY,
            dua_version: null,
            project_title: "腰围研究",
            commitments: [
              "① 本人持有该凭证且当前有效",
              "② 仅用于本课题",
              "③ 不再分发行级数据",
              "④ 知悉首版不下发行级数据；如日后开通行级交付，行级数据只落本机与后端临时区、永不进入 AI 模型",
            ],
            rows_delivery_enabled_at_attest: false,
            client: "data_analysis_desktop/0.1.0 C02a",
          },
        },
      ],
      holder_name: "林研究员",
      institution: "协和医院",
      attestation: true,
    });
  });

  const c02 = cardWith({
    id: "card_c02",
    kind: "db_candidates",
    stage: "routed",
    data: { candidates: [{ database_id: "mimic-iv", tier: "controlled", authorization_required: true, derived: "restricted" }] },
  });
  const c02a = cardWith({ id: "card_a", kind: "authorization_attest", stage: "routed", data: { ...data(), credential_sha256: "old" } });

  it("an accepted submission turns the card and the candidates to pending", () => {
    const answer = {
      review_sla_hours: 24,
      authorizations: [
        { authorization_id: "auth_x", database_id: "seer", submitted_at: "2025-03-01T00:00:00Z" },
        { authorization_id: "auth_m", database_id: "mimic-iv", submitted_at: "2025-03-10T02:00:00Z" },
      ],
    };
    const next = acceptSubmission("card_a", answer, "d".repeat(64))(projectWith({ cards: [c02, c02a] }));
    expect(next.cards[1]).toMatchObject({
      title: PENDING_TITLE,
      status: "awaiting_user",
      data: { mode: "pending", authorization_id: "auth_m", submitted_at: "2025-03-10T02:00:00Z", review_sla_hours: 24, credential_sha256: "d".repeat(64) },
    });
    expect(next.cards[0]?.data.candidates).toEqual([
      expect.objectContaining({ derived: "pending", entitlement_status: "pending", permission: "L1", authz: expect.objectContaining({ authorization_id: "auth_m" }) }),
    ]);
    expect(next.messages.at(-1)?.text).toBe("已提交 MIMIC-IV 授权自证（authorization_id auth_m），预计 24 小时内完成人工审核；通过后会自动提示。");
  });

  it("an answer without records still turns to pending, stamped now, with the card's review time", () => {
    vi.setSystemTime(new Date("2025-03-10T03:00:00Z"));
    const next = acceptSubmission("card_a", {}, "d".repeat(64))(projectWith({ cards: [c02a] }));
    vi.useRealTimers();
    expect(next.cards[0]?.data).toMatchObject({ authorization_id: null, submitted_at: "2025-03-10T03:00:00.000Z", review_sla_hours: 48 });
    expect(next.messages.at(-1)?.text).toContain("authorization_id —");
  });

  it.each<[string, unknown, number]>([
    ["a positive number", 24, 24],
    ["0", 0, 72],
    ["a negative number", -6, 72],
    ["a number written as text", "24", 72],
    ["null", null, 72],
  ])("the answer's review time is taken only as a positive number: %s", (_case, given, hours) => {
    const card = cardWith({ id: "card_a", kind: "authorization_attest", stage: "routed", data: { ...data(), review_sla_hours: 72 } });
    const answer = { review_sla_hours: given, authorizations: [{ authorization_id: "auth_m", database_id: "mimic-iv", submitted_at: "2025-03-10T02:00:00Z" }] };
    const next = acceptSubmission("card_a", answer, "d".repeat(64))(projectWith({ cards: [card] }));
    expect(next.cards[0]?.data.review_sla_hours).toBe(hours);
    expect(next.messages.at(-1)?.text).toContain(`预计 ${hours} 小时内完成人工审核`);
  });

  it("a 409 turns to pending without an id, keeping the digest that was sent", () => {
    const next = switchToPending("card_a", "e".repeat(64))(projectWith({ cards: [c02, c02a] }));
    expect(next.cards[1]?.data).toMatchObject({ mode: "pending", authorization_id: null, submitted_at: null, credential_sha256: "e".repeat(64) });
    expect(next.cards[0]?.data.candidates).toEqual([expect.objectContaining({ derived: "pending", authz: null })]);
    expect(next.messages.at(-1)?.text).toBe("MIMIC-IV 已有审核中的自证，切换到提交状态。");
  });

  it("cancelling closes the card and names it", () => {
    const next = cancelAttestation("card_a")(projectWith({ cards: [c02, c02a] }));
    expect(next.cards[1]).toMatchObject({ status: "rejected", data: { summary: "MIMIC-IV · 取消自证" } });
    expect(activeCard(next)?.id).toBe("card_c02");
  });
});

describe("refused submissions", () => {
  const kindError = (detail: unknown) => new RequestError(422, "credential_kind_not_allowed_for_database", "kind", detail);
  it.each<[string, unknown, string, string, Record<string, unknown>]>([
    ["403", new RequestError(403, "attestation_required", "x"), "shown", "承诺声明未被后端接受（403 attestation_required）：请勾齐全部承诺后重新提交。", {}],
    ["409", new RequestError(409, "authorization_pending_exists", "x"), "pending", "该库已有一条审核中的自证（409 authorization_pending_exists），无需重复提交，已切到提交状态。", {}],
    ["422 open database", kindError({ reason: "open_database_needs_no_authorization" }), "shown", "该库是开放库，不需要授权自证（422）。请回 C02 直接选用。", {}],
    ["422 unknown database", kindError({ reason: "database_not_found" }), "shown", "后端不认识这个 database_id（422 database_not_found）。", {}],
    ["422 plaintext", kindError({ reason: "plaintext_in_evidence" }), "shown", "证据字典里出现了明文键（422 plaintext_in_evidence），属前端缺陷，已阻止。", {}],
    [
      "422 kind corrected",
      kindError({ expected_credential_kind: "seer_agreement" }),
      "shown",
      "凭证类型与库不匹配（422 credential_kind_not_allowed_for_database）：该库要求 seer_agreement，已替你改选。",
      { credential_kind: "seer_agreement" },
    ],
    ["422 kind named but unknown", kindError({ expected_credential_kind: "passport" }), "shown", "凭证类型与库不匹配（422 credential_kind_not_allowed_for_database）：该库要求 passport，已替你改选。", {}],
    ["422 kind without detail", kindError(undefined), "shown", "凭证类型与库不匹配（422 credential_kind_not_allowed_for_database）。", {}],
    [
      "422 evidence required",
      new RequestError(422, "evidence_file_required", "x"),
      "shown",
      "后端没找到证据文件（422 evidence_file_required）：上传引用已失效，请重新上传凭证截图 / PDF。",
      { evidence_file_ref: null, evidence_file_name: null, evidence_file_type: null, evidence_size_bytes: null, evidence_sha256: null },
    ],
    ["422 expired", new RequestError(422, "credential_expired", "x"), "shown", "凭证已过期（422 credential_expired）：请更新 credential_valid_until 或续签后再提交。", {}],
    ["another 422", new RequestError(422, "bad_date", "日期格式不对"), "shown", "请求体不合法（422 bad_date）：日期格式不对", {}],
    ["401", new RequestError(401, "unauthorized", "x"), "shown", "登录已失效（401），请重新登录后再提交。", {}],
    ["500", new RequestError(500, "boom", "内部错误"), "shown", "内部错误（boom）", {}],
    ["no digest facility", new Error("当前环境不支持 SubtleCrypto，无法在本地计算 sha256"), "shown", "当前环境不支持 SubtleCrypto，无法在本地计算 sha256", {}],
  ])("%s", (_case, error, kind, text, changes) => {
    const failure = submissionFailure(error);
    expect(failure.kind).toBe(kind);
    expect(failure.text).toBe(text);
    if (failure.kind === "shown") expect(failure.data).toEqual(changes);
  });
});

describe("opening an authorization card", () => {
  const base = { databaseId: "mimic-iv", displayName: "MIMIC-IV", originCardId: "card_c02", rowsDeliveryEnabled: false };
  const record: AuthorizationRecord = {
    authorization_id: "auth_r",
    database_id: "mimic-iv",
    status: "pending",
    credential_kind: "seer_agreement",
    credential_reference_masked: "li…ic",
    holder_name: "记录上的名字",
    institution: null,
    evidence_file_ref: "evf_rec",
    submitted_at: "2025-03-01T00:00:00Z",
    reviewed_at: null,
    review_note: null,
    expires_at: null,
  };
  const previous = data({ holder_name: "上次", credential_sha256: "abc", review_sla_hours: 72, authorization_id: "auth_prev", evidence_file_ref: "evf_prev" });

  it("in form mode takes the pre-fill, then the record, then the last card, and no submission fields", () => {
    const created = newAuthorizationData({ ...base, prefill: { institution: "预填机构" }, authorization: record }, previous);
    expect(created).toMatchObject({
      mode: "form",
      credential_kind: "seer_agreement",
      holder_name: "记录上的名字",
      institution: "预填机构",
      credential_sha256: "abc",
      evidence_file_ref: null,
      authorization_id: null,
      review_sla_hours: 72,
      summary: "MIMIC-IV · 填写自证",
    });
  });

  it("in pending mode takes the submission from the record and the evidence from the last card", () => {
    const created = newAuthorizationData({ ...base, mode: "pending", authorization: record }, previous);
    expect(created).toMatchObject({
      mode: "pending",
      evidence_file_ref: "evf_prev",
      authorization_id: "auth_r",
      credential_reference_masked: "li…ic",
      summary: "MIMIC-IV · 审核中",
    });
  });

  it("supersedes another live authorization card and announces itself", () => {
    const other = cardWith({ id: "card_seer", kind: "authorization_attest", data: { database_id: "seer" } });
    let project = projectWith({ cards: [other] });
    const toast = vi.fn();
    const card = startAuthorizationCard(project, (change) => (project = change(project)), toast, base);
    expect(project.cards.map((c) => [c.id, c.status])).toEqual([["card_seer", "superseded"], [card.id, "awaiting_user"]]);
    expect(project.messages.at(-1)).toMatchObject({ text: "MIMIC-IV 为受控库：先完成凭证自证（C02a），人工审核通过后才能进入取数。", cardId: card.id });
    expect(toast).toHaveBeenCalledWith("info", "请完成 MIMIC-IV 的授权自证");
    expect(latestAuthorizationCard(project, "mimic-iv")?.id).toBe(card.id);
  });

  it("viewing a submission reopens the last card at the end of the list, taking a newer pending id", () => {
    const closed: Card = cardWith({
      id: "card_old",
      kind: "authorization_attest",
      status: "superseded",
      data: { ...data(), mode: "pending", authorization_id: "auth_1", evidence_file_ref: "evf_1" },
    });
    const c02 = cardWith({ id: "card_c02", kind: "db_candidates" });
    let project = projectWith({ cards: [closed, c02] });
    const authz = { authorization_id: "auth_2", status: "pending", submitted_at: "2025-03-09T00:00:00Z", reviewed_at: null, review_note: null, expires_at: null };
    viewSubmission(project, (change) => (project = change(project)), vi.fn(), { database_id: "mimic-iv", display_name: "MIMIC-IV", rows_delivery_enabled: false, authz }, "card_c02");
    expect(project.cards.map((c) => c.id)).toEqual(["card_c02", "card_old"]);
    expect(activeCard(project)).toMatchObject({
      id: "card_old",
      status: "awaiting_user",
      resolvedAt: null,
      title: PENDING_TITLE,
      data: { authorization_id: "auth_2", submitted_at: "2025-03-09T00:00:00Z", evidence_file_ref: null, mode: "pending" },
    });
  });

  it("viewing a submission without a card opens one in pending mode from the candidate's summary", () => {
    let project = projectWith({ cards: [cardWith({ id: "card_c02", kind: "db_candidates" })] });
    const authz = { authorization_id: "auth_2", status: "pending", submitted_at: "2025-03-09T00:00:00Z", reviewed_at: null, review_note: null, expires_at: null };
    viewSubmission(project, (change) => (project = change(project)), vi.fn(), { database_id: "mimic-iv", display_name: "MIMIC-IV", rows_delivery_enabled: false, authz }, "card_c02");
    expect(activeCard(project)).toMatchObject({ kind: "authorization_attest", title: PENDING_TITLE, data: { authorization_id: "auth_2", mode: "pending" } });
    expect(project.messages.at(-1)?.text).toBe("MIMIC-IV 授权自证审核中（约 48 小时）。");
  });
});

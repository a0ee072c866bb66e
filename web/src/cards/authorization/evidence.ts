/** The evidence file: local checks before an upload, its size as shown, and what the platform's refusals mean. */

import { RequestError, errorText } from "../../api/errors";
import { asFiniteNumber, asObject, toText } from "../../values";
import { formatCount } from "../shared/text";
import { EVIDENCE_EXTENSIONS, EVIDENCE_MAX_BYTES, EVIDENCE_TYPES } from "./credentials";

export interface LocalFile {
  readonly name: string;
  readonly type: string;
  readonly size: number;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** Why the file is refused before anything is sent, or null. Either its name or its type may pass it. */
export function checkEvidenceFile(file: LocalFile): string | null {
  if (!EVIDENCE_EXTENSIONS.includes(extensionOf(file.name)) && !EVIDENCE_TYPES.includes(file.type)) {
    return `只收 pdf / png / jpg（415 evidence_file_type_unsupported，本地拒收）：${file.name}`;
  }
  if (file.size > EVIDENCE_MAX_BYTES) {
    return `文件 ${formatCount(file.size)} B 超过上限 10 MB（${formatCount(EVIDENCE_MAX_BYTES)} B；413 evidence_file_too_large，本地拒收）`;
  }
  if (file.size === 0) return "空文件（422 evidence_file_required）";
  return null;
}

/** The mark beside an uploaded evidence file: a document for a PDF (by its name or its media type), a picture otherwise. */
export function evidenceMark(name: string | null, type: string | null): string {
  const pdf = (name !== null && extensionOf(name) === "pdf") || type === "application/pdf";
  return pdf ? "📄" : "🖼";
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** "812 B", "12 KB", "3.4 MB"; "—" when unknown. */
export function formatFileSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes)) return "—";
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

/** A detail member as text: numbers read as their text. */
export function detailText(error: RequestError, key: string): string {
  return toText(asObject(error.detail)?.[key]);
}

export function uploadErrorText(error: unknown): string {
  if (!(error instanceof RequestError)) return errorText(error);
  if (error.status === 413 || error.code === "evidence_file_too_large") {
    return "证据文件超过 10 MB（413 evidence_file_too_large），请压缩后重传。";
  }
  if (error.status === 415 || error.code === "evidence_file_type_unsupported") {
    return "证据文件类型不支持（415 evidence_file_type_unsupported）：只收 pdf / png / jpg，按文件头识别。";
  }
  if (error.code === "evidence_upload_quota_exceeded") {
    return "未挂接的证据文件已达上限（429 evidence_upload_quota_exceeded）：先提交一次自证，或稍后再传。";
  }
  if (error.code === "rate_limited") {
    const seconds = detailText(error, "retry_after");
    // Without a number "稍后 秒后再试" would not read; "稍后再试" says it.
    return `上传过于频繁（429 rate_limited），${seconds === "" ? "稍后" : `${seconds} 秒后`}再试。`;
  }
  return `上传失败：${errorText(error)}`;
}

export interface UploadedEvidence {
  readonly evidence_file_ref: string;
  readonly evidence_size_bytes: number | null;
  readonly evidence_sha256: string | null;
}

/** The upload's answer; one without a reference is no upload. */
export function readUploadAnswer(answer: unknown): UploadedEvidence {
  const record = asObject(answer);
  const ref = record?.evidence_file_ref;
  if (typeof ref !== "string" || ref === "") {
    throw new RequestError(200, "invalid_response", "上传答复缺少 evidence_file_ref，请重传");
  }
  return {
    evidence_file_ref: ref,
    evidence_size_bytes: asFiniteNumber(record?.size_bytes),
    evidence_sha256: typeof record?.sha256 === "string" ? record.sha256 : null,
  };
}

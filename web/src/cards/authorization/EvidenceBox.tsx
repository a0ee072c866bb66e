import { useRef } from "react";
import { BusyChip } from "../../widgets/BusyChip";
import { EVIDENCE_ACCEPT } from "./credentials";
import type { AuthorizationData } from "./data";
import { FieldError } from "./FormField";
import { evidenceMark, formatFileSize } from "./evidence";
import type { AttestationControls } from "./useAttestationForm";

/** The evidence file: chosen through the file chooser only, uploaded at once, never kept on this machine. */
export function EvidenceBox({ data, form }: { readonly data: AuthorizationData; readonly form: AttestationControls }) {
  const chooser = useRef<HTMLInputElement>(null);
  const open = () => chooser.current?.click();
  return (
    <div className="field">
      <label htmlFor="authz-evidence">证据文件</label>
      <div className="evidence-box" data-testid="evidence-box">
        {data.evidence_file_ref === null ? (
          <>
            <div>拖入 / 选择凭证截图或 PDF（PhysioNet 个人页需同时看到用户名与「Credentialing status: Approved」）</div>
            <div className="note">
              ≤ 10 MB · pdf / png / jpg · 上传后本地不留副本，先换取 <code className="mono">evidence_file_ref</code>
            </div>
            <button type="button" className="btn sm" disabled={form.locked} onClick={open}>
              {form.uploading ? "上传中…" : "选择文件"}
            </button>
          </>
        ) : (
          <div className="flex">
            <span data-testid="evidence-mark">{evidenceMark(data.evidence_file_name, data.evidence_file_type)}</span>
            <b>{data.evidence_file_name ?? "evidence"}</b>
            <span>· {formatFileSize(data.evidence_size_bytes)}</span>
            <span className="chip">已上传</span>
            <code className="mono">{data.evidence_file_ref}</code>
            <button type="button" className="btn sm" disabled={form.locked} onClick={open}>
              重传
            </button>
          </div>
        )}
        <input
          ref={chooser}
          id="authz-evidence"
          type="file"
          hidden
          accept={EVIDENCE_ACCEPT}
          disabled={form.locked}
          onChange={(event) => void form.chooseFile(event)}
        />
      </div>
      {form.uploading && <BusyChip label="上传证据文件…" />}
      <FieldError text={form.fileProblem} />
      <FieldError text={form.errors.evidence} />
    </div>
  );
}

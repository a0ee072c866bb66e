import { CREDENTIAL_KINDS, CREDENTIAL_KIND_LABELS, shortHash } from "./credentials";
import type { AuthorizationData } from "./data";
import { FormField } from "./FormField";
import { todayIso } from "./time";
import type { AttestationControls } from "./useAttestationForm";

/** The credential's fields: database, kind, holder, institution, number, validity and agreement version. */
export function AttestationFields({ data, form }: { readonly data: AuthorizationData; readonly form: AttestationControls }) {
  const seer = data.credential_kind === "seer_agreement";
  const { errors, locked } = form;
  const text = (field: "holder_name" | "institution" | "dua_version", placeholder: string) => (
    <input
      id={`authz-${field}`}
      className="input full"
      value={data[field]}
      placeholder={placeholder}
      disabled={locked}
      onChange={(event) => form.edit(field, event.target.value)}
    />
  );
  return (
    <>
      <div className="kvline">
        <code className="mono">database_id</code>
        <span>
          <b>{data.display_name}</b> <code className="mono">{data.database_id}</code> <span className="tagm unc">controlled</span>
        </span>
      </div>
      <FormField label="credential_kind" id="authz-kind" error={errors.credential_kind}>
        <select id="authz-kind" className="select" value={data.credential_kind} disabled={locked} onChange={(event) => form.edit("credential_kind", event.target.value)}>
          {CREDENTIAL_KINDS.map((kind) => (
            <option key={kind} value={kind}>
              {CREDENTIAL_KIND_LABELS[kind]}
            </option>
          ))}
        </select>
        {data.credential_kind !== form.requiredKind && (
          <div className="note warn">
            该库要求 <code className="mono">{form.requiredKind}</code>；提交会被 422 credential_kind_not_allowed_for_database 拒绝。
          </div>
        )}
      </FormField>
      <FormField label="holder_name" id="authz-holder_name" error={errors.holder_name}>
        {text("holder_name", seer ? "与 SEER 协议签署人一致的姓名" : "与 PhysioNet 账户一致的姓名")}
      </FormField>
      <FormField label="institution" id="authz-institution" error={errors.institution}>
        {text("institution", "所属机构 / 单位（后端必填）")}
      </FormField>
      <FormField label="credential_id" id="authz-credential" error={errors.credential_id}>
        {form.reusing ? (
          <div className="flex">
            <span>沿用上次编号 · sha256 {shortHash(data.credential_sha256)}</span>
            <button type="button" className="btn sm" disabled={locked} onClick={form.leaveReuse}>
              改填新编号
            </button>
          </div>
        ) : (
          <input
            id="authz-credential"
            className="input full"
            value={form.credentialNumber}
            placeholder={seer ? "SEER 研究数据协议编号" : "PhysioNet 用户名"}
            autoComplete="off"
            spellCheck={false}
            disabled={locked}
            onChange={(event) => form.setCredentialNumber(event.target.value)}
          />
        )}
        <div className="note">
          只传编号本身，浏览器内算 sha256 作 <code className="mono">credential_reference</code>，明文不出浏览器、不落本地库；后端再哈希一次只存掩码。
        </div>
      </FormField>
      <FormField label="credential_valid_until" id="authz-valid" error={errors.credential_valid_until}>
        <input
          id="authz-valid"
          className="input full"
          type="date"
          min={todayIso()}
          value={data.credential_valid_until}
          disabled={locked}
          onChange={(event) => form.edit("credential_valid_until", event.target.value)}
        />
        <div className="note">
          早于今日则本地拒交（422 credential_expired）；审核通过后 <code className="mono">expires_at</code> 取 365 天与此日期较小者。
        </div>
      </FormField>
      <FormField label="dua_version" id="authz-dua_version">
        {text("dua_version", seer ? "SEER 协议版本 / 年份（可选）" : "DUA 版本号，如 PhysioNet Credentialed Health Data Use Agreement 1.5.0（可选）")}
        <div className="note">随交付包 provenance.json 留痕</div>
      </FormField>
    </>
  );
}

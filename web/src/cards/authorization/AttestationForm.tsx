import { isClosedStatus, type Card } from "../../projects/model";
import { CardFrame } from "../../widgets/CardFrame";
import { ErrorBox } from "../../widgets/ErrorBox";
import { TwoClickButton } from "../../widgets/TwoClickButton";
import type { CardProps } from "../types";
import { AttestationFields } from "./AttestationFields";
import { commitmentTexts, type AuthorizationData } from "./data";
import { EvidenceBox } from "./EvidenceBox";
import { FieldError } from "./FormField";
import { cancelAttestation } from "./submit";
import { TICK_COUNT, useAttestationForm } from "./useAttestationForm";

function DeliveryBanner({ rows }: { readonly rows: boolean }) {
  return (
    <div className="banner">
      <span className="tagm">{rows ? "rows" : "template_only"}</span>{" "}
      {rows ? (
        "本库行级 CSV 交付已开通：行级数据只落你的本机与后端临时区（7 天到期），永不进入 AI 模型。PhysioNet DUA / SEER 协议的自证与人工审核仍是必经门禁。"
      ) : (
        <>
          本库首版以<b>模板包</b>交付：后端只下发零行数据的抽取模板，行级数据由你在本机对自有副本生成。即便如此， PhysioNet DUA / SEER
          协议的自证与人工审核<b>仍是必经门禁</b>（授权门不因降级而豁免）。行级 CSV 交付需管理员审核开通，当前未开放。
        </>
      )}
    </div>
  );
}

/** C02a form: the credential, its evidence and the commitments; submitting sends only the number's digest. */
export function AttestationForm(props: Pick<CardProps, "project" | "update" | "toast"> & { readonly card: Card; readonly data: AuthorizationData }) {
  const { card, data, update } = props;
  const form = useAttestationForm(props, data);
  const commitments = commitmentTexts(data.rows_delivery_enabled);
  const ticked = form.ticks.filter(Boolean).length;
  const closed = isClosedStatus(card.status);
  const allTicked = ticked === TICK_COUNT;
  const submitLabel = form.submitting
    ? "提交中…"
    : data.rows_delivery_enabled
      ? "提交自证以获取行级数据"
      : "提交授权自证（用于模板包交付）";
  const cancel = () => update(cancelAttestation(card.id));
  const footer = (
    <div className="authz-foot">
      <TwoClickButton
        armed={form.armed && !form.submitting}
        label={submitLabel}
        armedLabel="再次点击确认 · 4s"
        className="btn pri full"
        disabled={closed || form.locked || !allTicked}
        onClick={() => void form.submit()}
      />
      <div className="flex">
        <button type="button" className="btn" disabled title="行级 CSV 交付需管理员审核开通，当前未开放">
          行级交付开通申请（当前不可用）
        </button>
        <button type="button" className="btn" disabled={form.locked} onClick={cancel}>
          取消
        </button>
      </div>
      <div className="note">
        提交 = 两步确认 + 4 条承诺全勾；本卡不写 decision_log。已提交的自证<b>不可撤销</b>（合规证据，追加式留痕）。
      </div>
    </div>
  );
  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} footer={footer}>
      <DeliveryBanner rows={data.rows_delivery_enabled} />
      {data.error !== null && <ErrorBox text={data.error} />}
      <div className="authz-form">
        <AttestationFields data={data} form={form} />
        <EvidenceBox data={data} form={form} />
      </div>
      <h4>承诺声明 · {ticked} / {TICK_COUNT} 须全部勾选</h4>
      {commitments.map((text, index) => (
        <label key={text} className="ck">
          <input type="checkbox" checked={form.ticks[index] === true} disabled={form.locked} onChange={() => form.toggleTick(index)} />
          {text}
        </label>
      ))}
      <label className="ck">
        <input type="checkbox" checked={form.ticks[4] === true} disabled={form.locked} onChange={() => form.toggleTick(4)} />
        <span>
          我知悉已提交的自证<b>不可撤销</b>（合规证据，追加式留痕）；凭证明文不落本地库也不落后端库，仅存类型、编号 sha256、有效期与证据文件引用
        </span>
      </label>
      <FieldError text={form.errors.commit} />
    </CardFrame>
  );
}

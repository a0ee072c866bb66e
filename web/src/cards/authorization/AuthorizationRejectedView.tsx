import { useState } from "react";
import type { Card } from "../../projects/model";
import { CardFrame } from "../../widgets/CardFrame";
import { KeyValue } from "../../widgets/KeyValue";
import { Field } from "./FormField";
import type { CardProps } from "../types";
import type { AuthorizationData } from "./data";
import { resubmitAfterRejection, pressSwitchToOpen } from "./review";
import { formatDateTime } from "./time";

/** A rejected attestation: the reviewer's note and the three ways out, none of which deletes a record. */
export function AuthorizationRejectedView({ card, data, update, toast }: Pick<CardProps, "update" | "toast"> & { readonly card: Card; readonly data: AuthorizationData }) {
  const [explained, setExplained] = useState(false);
  const note = (data.review_note ?? "").trim();
  const resubmit = () => {
    update(resubmitAfterRejection(card.id));
    toast("info", "已回到自证表单（证据文件需重传）");
  };
  const switchOpen = () => pressSwitchToOpen(card.id, update, toast);
  const footer = (
    <>
      <div className="flex">
        <button type="button" className="btn pri" onClick={resubmit}>
          修正后重新提交
        </button>
        <button type="button" className="btn" onClick={switchOpen}>
          改选开放库
        </button>
        <button type="button" className="btn" aria-expanded={explained} onClick={() => setExplained((open) => !open)}>
          {explained ? "收起模板包说明" : "查看模板包说明"}
        </button>
      </div>
      <div className="note">三条出路均不删除既有授权记录；同库可多次重提，历史全留。</div>
    </>
  );
  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} footer={footer}>
      <KeyValue label={<Field name="database_id" />} value={<>{data.display_name} · {data.database_id}</>} />
      <KeyValue label={<Field name="authorization_id" />} value={data.authorization_id ?? "—"} />
      <KeyValue label={<Field name="submitted_at" />} value={formatDateTime(data.submitted_at)} />
      <KeyValue label="reviewed_at · reviewer" value={<>{formatDateTime(data.reviewed_at)} · 管理员</>} />
      <h4>review_note</h4>
      <div className="banner banner-err review-note" data-testid="review-note">
        {note === "" ? "（管理员未填写审核意见）" : data.review_note}
      </div>
      <div className="note">审核意见原文展示，不进入 AI 上下文。</div>
      <h4>三条出路（均不删除已有授权记录）</h4>
      <div className="li">
        ① <b>修正后重新提交</b>：预填 <code className="mono">credential_kind</code> / 编号 sha256 / <code className="mono">dua_version</code>
        ，证据文件须重传；提交后回到 pending，同库可多次重提，历史全留。
      </div>
      <div className="li">
        ② <b>改选开放库</b>：回 C02，NHANES / arXiv（免费）或 aging-cohorts（数据免费 · 只收传输费）。
      </div>
      <div className="li">
        ③ <b>查看模板包说明</b>：首版受控库本就走 <code className="mono">template_only</code> 模板包 + 本机执行，但授权门不因降级而豁免——被拒即两档皆不可用，须走 ① 重新过审。
      </div>
      {explained && (
        <div className="panelbox">
          <b>模板包（template_only）是什么</b>
          <div className="note">
            后端只下发零行数据的抽取模板（<code className="mono">templates_sql/*.duckdb.sql</code>）、<code className="mono">local_execution_plan.json</code>
            、数据字典与执行计划， 不含任何行级数据；行级队列由你在本机对自有 PhysioNet / SEER 副本执行模板生成。报价只含模板包基础价与极小的传输费。
            即便如此，PhysioNet DUA / SEER 协议的自证与人工审核仍是必经门禁：被拒后模板包与行级两档都不可用。
          </div>
        </div>
      )}
    </CardFrame>
  );
}

import { useEffect, useState } from "react";
import type { Card } from "../../projects/model";
import { CardFrame } from "../../widgets/CardFrame";
import { KeyValue } from "../../widgets/KeyValue";
import { Field } from "./FormField";
import { ProgressBar } from "../../widgets/ProgressBar";
import { ErrorBox } from "../../widgets/ErrorBox";
import type { CardProps } from "../types";
import { shortHash, shortReference } from "./credentials";
import type { AuthorizationData } from "./data";
import { formatFileSize } from "./evidence";
import { closePending, pendingSnapshotEffect, reviewTiming, pressSwitchToOpen } from "./review";
import { parseTimestamp } from "../shared/timestamps";
import { formatDateTime, reviewPollInterval } from "./time";
import { useAuthorizationPoller } from "./useAuthorizationPoller";

const CLOCK_MS = 30_000;
const TIME = new Intl.DateTimeFormat("zh-CN", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });

function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

const orDash = (text: string | null) => (text === null || text === "" ? "—" : text);

/** The submitted attestation under review; polls the platform while the card waits. */
export function AuthorizationPendingView({ project, card, data, update, toast }: Pick<CardProps, "project" | "update" | "toast"> & { readonly card: Card; readonly data: AuthorizationData }) {
  const now = useClock();
  const polling = data.mode === "pending" && card.status === "awaiting_user";
  const poller = useAuthorizationPoller(polling, data.database_id, data.authorization_id, data.submitted_at, (snapshot) => {
    const effect = pendingSnapshotEffect(project, card, snapshot);
    if (effect.change !== null) update(effect.change);
    if (effect.toast !== null) toast(...effect.toast);
  });
  const timing = reviewTiming(parseTimestamp(data.submitted_at), data.review_sla_hours, now);
  const submitted = formatDateTime(data.submitted_at);
  const hours = data.review_sla_hours;
  const switchOpen = () => pressSwitchToOpen(card.id, update, toast);
  const footer = (
    <>
      <div className="flex">
        <button type="button" className="btn pri" onClick={switchOpen}>
          改选开放库
        </button>
        <button type="button" className="btn" onClick={() => update(closePending(card.id))}>
          关闭
        </button>
        <button type="button" className="btn sm" disabled={poller.checking || !polling} onClick={poller.refresh}>
          {poller.checking ? "检查中…" : "立即刷新"}
        </button>
      </div>
      <div className="note">
        <code className="mono">blocked_reason = awaiting_grant</code>
        ；可先改选开放库继续，审核通过后本卡自动关闭、C02 翻 ready_L5。已提交的自证继续有效，无需重提。
      </div>
    </>
  );
  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} footer={footer}>
      {timing.overdue ? (
        <div className="flash warn">
          ⚠ 审核超过 {hours} 小时（已提交 {submitted}）。授权仍在人工队列中，可联系客服催办，或先改选开放库继续；已提交的自证继续有效，无需重提。
        </div>
      ) : (
        <div className="banner">
          <span className="chip">pending</span> 已提交 {submitted} · 预计 {hours} 小时内完成审核
        </div>
      )}
      <div className="flex" data-testid="review-sla">
        <span>SLA 进度</span>
        <ProgressBar percent={timing.progress} tone={timing.overdue ? "warn" : undefined} label="审核 SLA 进度" className="grow" />
        <span className="num">
          {timing.elapsedText} / {hours} h
        </span>
      </div>
      {data.error !== null && <ErrorBox text={data.error} />}
      {poller.error !== null && <div className="note warn">轮询读取失败：{poller.error}（下次自动重试）</div>}
      <div className="note">
        轮询 <code className="mono">platform:entitlement_poll</code>：前 30 min 每 60 s，其后每 10 min（当前每 {Math.round(reviewPollInterval(data.submitted_at, now) / 1000)} s）；
        上次检查 {poller.lastAt === null ? "—" : TIME.format(poller.lastAt)}。 审核通过后管理员 grant L5（
        <code className="mono">license_reference = "authz:{data.authorization_id ?? "<authorization_id>"}"</code>），授权链写入交付包{" "}
        <code className="mono">provenance.json</code>。
      </div>
      <KeyValue label={<Field name="database_id" />} value={<>{data.display_name} · {data.database_id}</>} />
      <KeyValue label={<Field name="authorization_id" />} value={orDash(data.authorization_id)} />
      <KeyValue label={<Field name="credential_kind" />} value={data.credential_kind} />
      <KeyValue label={<Field name="holder_name" />} value={orDash(data.holder_name)} />
      <KeyValue label={<Field name="institution" />} value={orDash(data.institution)} />
      <KeyValue
        label={<Field name="credential_id" />}
        title={data.credential_reference_masked ?? undefined}
        value={`sha256 · ${data.credential_reference_masked !== null ? shortReference(data.credential_reference_masked) : shortHash(data.credential_sha256)}`}
      />
      <KeyValue label={<Field name="credential_valid_until" />} value={orDash(data.credential_valid_until)} />
      <KeyValue label={<Field name="dua_version" />} value={orDash(data.dua_version)} />
      <div className="kvline">
        <span>证据文件</span>
        <span>
          {data.evidence_file_name ?? "evidence"}
          {data.evidence_size_bytes !== null && ` · ${formatFileSize(data.evidence_size_bytes)}`} <span className="chip">已上传</span> 本地无副本
        </span>
      </div>
    </CardFrame>
  );
}

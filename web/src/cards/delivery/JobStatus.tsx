import { useState, type ReactNode } from "react";
import { BusyChip } from "../../widgets/BusyChip";
import { ErrorBox } from "../../widgets/ErrorBox";
import { KeyValue } from "../../widgets/KeyValue";
import { ProgressBar } from "../../widgets/ProgressBar";
import { formatCount } from "../shared/text";
import {
  abbreviateHash,
  adviceFor,
  deliveryText,
  endedWithoutPackage,
  generalPanelTexts,
  limitPanelTexts,
  limitReportOf,
  packageIdOf,
  progressPercent,
  progressText,
  readJobDetail,
  seedNote,
  statusLine,
  type DatasetSeed,
} from "./jobDisplay";
import { shownStatus } from "./rules";

export interface JobStatusProps {
  readonly datasetId: string;
  readonly cardPackageId: unknown;
  readonly detail: unknown;
  readonly descriptorKnown: boolean;
  readonly polling: boolean;
  readonly hidden: boolean;
  readonly detailError: string;
  readonly seed: DatasetSeed | null;
  readonly onRetryPoll: () => void;
  readonly onBack: (seed: DatasetSeed | null) => void;
}

/** The platform's extraction job: status rows, progress, and the panels of a job that ended without a package. */
export function JobStatus(props: JobStatusProps) {
  const { detail, descriptorKnown } = props;
  const view = readJobDetail(detail);
  const status = shownStatus(view.status, descriptorKnown);
  const ended = endedWithoutPackage(descriptorKnown, status);
  const packageId = packageIdOf(props.cardPackageId, detail);
  const percent = progressPercent(view.progress);
  const progress = percent === null ? progressText(view.progress) : null;
  const finished = status === "succeeded" || status === "delivered";
  return (
    <div className="panelbox" data-testid="dataset-job">
      {!ended && (
        <p className="note">
          非阻塞卡：可以先做别的。包已就绪时点「稍后」会关掉本卡并接到 <code>C05 导入校验</code>；
          包还没就绪就关掉，需回 C03 用同一取数规格重新报价。
        </p>
      )}
      <KeyValue label="dataset_id" value={<span className="mono">{props.datasetId}</span>} />
      {packageId !== null && <KeyValue label="package_id" value={<span className="mono">{abbreviateHash(packageId)}</span>} />}
      <KeyValue label="status" value={statusLine(status)} />
      {view.queuePosition !== null && <KeyValue label="queue_position" value={`第 ${formatCount(view.queuePosition)} 位`} />}
      <KeyValue
        label="delivery_status"
        value={<span className={ended ? "dim" : undefined}>{`${deliveryText(status, view.deliveryStatus)} · ${view.deliveryStatus}`}</span>}
      />
      {view.errorCode !== "" && <KeyValue label="error_code" value={<span className="bad">{view.errorCode}</span>} />}
      {!ended && percent !== null && (
        <>
          <ProgressBar percent={percent} tone={finished ? "ok" : undefined} label="取数作业进度" />
          <KeyValue label="progress" value={`${Math.floor(percent)}%`} />
        </>
      )}
      {!ended && progress !== null && <KeyValue label="progress" value={progress} />}
      {props.polling && !descriptorKnown && <BusyChip label={`作业进行中 · 每 ${props.hidden ? 8 : 3} 秒刷新一次`} />}
      {props.detailError !== "" && <ErrorBox text={`读取作业状态失败：${props.detailError}`} onRetry={props.onRetryPoll} />}
      {ended && <EndedPanel {...props} status={status} />}
    </div>
  );
}

function EndedPanel({ detail, datasetId, seed, onBack, status }: JobStatusProps & { readonly status: string }) {
  const [showRaw, setShowRaw] = useState(false);
  const view = readJobDetail(detail);
  const limit = limitReportOf(detail);
  const toggle = (
    <button type="button" className="btn" onClick={() => setShowRaw(!showRaw)}>
      {showRaw ? "收起详情" : "查看详情"}
    </button>
  );
  const platformNote = view.errorMessage === "" ? null : <p className="note">平台说明：{view.errorMessage}</p>;
  return (
    <>
      {limit === null ? (
        <div className="errbox block" data-testid="dataset-ended">
          <b>{generalPanelTexts(status, view.errorCode).title}</b>
          <p>{generalPanelTexts(status, view.errorCode).hint}</p>
          {platformNote}
          <div className="flex">
            <button type="button" className="btn" onClick={() => onBack(null)}>
              回 C03 重新报价
            </button>
            {toggle}
          </div>
        </div>
      ) : (
        <LimitPanel detailStatus={status} limit={limit} seed={seed} platformNote={platformNote} onBack={onBack} toggle={toggle} />
      )}
      {showRaw && (
        <div className="rawjob">
          <p className="note">
            作业原始响应 · <code>{"GET /research/datasets/{id}"}</code>
          </p>
          <pre className="code" data-dataset={datasetId}>
            {JSON.stringify(detail, null, 2)}
          </pre>
        </div>
      )}
    </>
  );
}

interface LimitPanelProps {
  readonly detailStatus: string;
  readonly limit: NonNullable<ReturnType<typeof limitReportOf>>;
  readonly seed: DatasetSeed | null;
  readonly platformNote: ReactNode;
  readonly onBack: (seed: DatasetSeed | null) => void;
  readonly toggle: ReactNode;
}

function LimitPanel({ detailStatus, limit, seed, platformNote, onBack, toggle }: LimitPanelProps) {
  const texts = limitPanelTexts(limit, detailStatus);
  return (
    <div className="flash warn block" data-testid="dataset-limit">
      <b>{texts.title}</b>
      <KeyValue label="触发上限" value={texts.trigger} />
      <KeyValue label="已抽取" value={texts.extracted} />
      <KeyValue label="批次" value={texts.batches} />
      {texts.percent !== null && <ProgressBar percent={texts.percent} tone="warn" label="已抽取占上限" />}
      <p>{adviceFor(seed)}。交付包不会产生，本机不受影响；已抽取的部分不会交付、不扣费。</p>
      {platformNote}
      <div className="flex">
        <button type="button" className="btn pri" disabled={seed === null} onClick={() => onBack(seed)}>
          回 C03 调整参数（沿用本次选择）
        </button>
        <button type="button" className="btn" onClick={() => onBack(null)}>
          回 C03 重新选模板
        </button>
        {toggle}
      </div>
      {seed !== null && <p className="note">{seedNote(seed)}</p>}
    </div>
  );
}

import { KeyValue } from "../../widgets/KeyValue";
import { ProgressBar } from "../../widgets/ProgressBar";
import type { StorageStatus } from "./catalogue";
import { storageView } from "./panels";

export interface StoragePanelProps {
  readonly storage: StorageStatus | null;
  readonly onRefresh: () => void;
}

/** The platform's delivery area: health, space used and how long packages stay. */
export function StoragePanel({ storage, onRefresh }: StoragePanelProps) {
  return (
    <section className="spec-section" aria-label="交付区">
      <h4>交付区</h4>
      {storage === null ? (
        <div className="note">交付区状态未知，稍后重探。</div>
      ) : (
        <StorageLines storage={storage} onRefresh={onRefresh} />
      )}
    </section>
  );
}

function StorageLines({ storage, onRefresh }: { readonly storage: StorageStatus; readonly onRefresh: () => void }) {
  const view = storageView(storage);
  return (
    <>
      <KeyValue label="状态" value={view.state} />
      <KeyValue label="已用 / 配额" value={view.usage} />
      <ProgressBar percent={view.percent} tone={view.warn ? "warn" : "ok"} label={`交付区已用 ${view.percent}%`} />
      <div className="note">
        交付包在后端保留 {view.ttlDays} 天（TTL），过期访问返回 <code>410 artifact_expired</code>
        ；权威副本落本机后不受 TTL 影响。
      </div>
      {view.unhealthy && (
        <div className="flash warn" role="alert">
          <b>409 storage_unavailable</b> 交付通道不可用（<code>healthy=false</code>），报价按钮已禁用。
          <button type="button" className="btn sm" onClick={onRefresh}>
            立即重探
          </button>
        </div>
      )}
    </>
  );
}

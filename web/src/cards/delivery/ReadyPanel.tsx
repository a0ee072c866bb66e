import { BusyChip } from "../../widgets/BusyChip";
import { KeyValue } from "../../widgets/KeyValue";
import { ProgressBar } from "../../widgets/ProgressBar";
import { abbreviateHash, expiryText, filesOf, formatBytes, modeText } from "./jobDisplay";
import type { DeliveryDescriptor } from "./rules";
import type { DeliveryActions } from "./useDeliveryActions";

const FILES_SHOWN = 5;

export interface ReadyPanelProps {
  readonly projectId: string;
  readonly packageId: string | null;
  readonly descriptor: DeliveryDescriptor;
  readonly detail: unknown;
  readonly controlled: boolean;
  readonly actions: DeliveryActions;
}

function DownloadProgress({ actions }: { readonly actions: DeliveryActions }) {
  const progress = actions.progress;
  const total = progress?.total ?? null;
  const percent = progress === null || total === null || total <= 0 ? null : Math.min(100, Math.floor((progress.received / total) * 100));
  const amounts = percent === null ? "" : ` · ${percent}%（${formatBytes(progress?.received)} / ${formatBytes(total)}）`;
  return (
    <>
      <BusyChip label={`正在取包 · 取完即交给浏览器保存${amounts}`} />
      {percent !== null && <ProgressBar percent={percent} label="取包进度" />}
    </>
  );
}

function DownloadOutcome({ actions }: { readonly actions: DeliveryActions }) {
  const result = actions.result;
  if (result === null) return null;
  return (
    <>
      {result.resumed > 0 && <p className="note">代理流中途停滞 {result.resumed} 次，已按 Range 续传补齐（size_bytes 复核通过）。</p>}
      {result.verified === false && (
        <div className="errbox" role="alert">
          包体已下载但 sha256 与交付描述不一致，请重新下载后再导入。
        </div>
      )}
      {result.verified === true && <div className="flash ok">sha256 校验通过 · 已交给浏览器保存。</div>}
      <KeyValue label="文件" value={<span className="mono">{result.name}</span>} />
      <KeyValue label="已取字节" value={formatBytes(result.size)} />
    </>
  );
}

/** The delivered package: its descriptor, files, where copies go, and the download's progress and outcome. */
export function ReadyPanel({ projectId, packageId, descriptor, detail, controlled, actions }: ReadyPanelProps) {
  const files = filesOf(detail);
  const hash = abbreviateHash(descriptor.package_sha256);
  return (
    <div className="panelbox" data-testid="delivery-ready">
      <p>交付描述已取到，包体可下载。</p>
      <KeyValue label="size" value={formatBytes(descriptor.size_bytes)} />
      <KeyValue
        label="package_sha256"
        value={
          <>
            <span className="mono">{hash}</span>{" "}
            <button type="button" className="minibtn" onClick={() => void actions.copyHash()}>
              {actions.copied ? "已复制" : "复制"}
            </button>
          </>
        }
      />
      <KeyValue label="mode" value={modeText(descriptor.mode)} />
      <KeyValue label="expires_at" value={expiryText(descriptor.expires_at)} />
      {files.length > 0 && (
        <div className="files">
          <p className="note">files · {files.length} 件</p>
          {files.slice(0, FILES_SHOWN).map((file) => (
            <div key={file.name} className="li">
              📄 <span className="mono">{file.name}</span>
              {file.size !== null && <span className="dim"> {formatBytes(file.size)}</span>}
            </div>
          ))}
          {files.length > FILES_SHOWN && <p className="note">其余 {files.length - FILES_SHOWN} 件随包一并交付。</p>}
        </div>
      )}
      <h4>副本位置</h4>
      <KeyValue
        label={
          <>
            权威目录（桌面版只读 · <code>chmod a-w</code>）
          </>
        }
        value={<span className="mono">{`projects/${projectId}/datasets/${packageId ?? hash}/`}</span>}
      />
      {actions.downloading && <DownloadProgress actions={actions} />}
      <DownloadOutcome actions={actions} />
      <div className="flash warn">
        桌面版走 8 MiB 分片断点续传、<code>sha256</code> 复核后落项目目录，并可另选副本目录；
        下载流要 Bearer 鉴权、新标签页带不上，所以由页面取完整包再交给浏览器保存， 下载位置由浏览器的下载设置决定。
      </div>
      <p className="note">
        下载动作只写 <code>audit_log{"{dataset_download}"}</code>；副本路径不进 <code>provenance.json</code>。
      </p>
      {controlled && (
        <p className="note">
          🔒 受控库行级包：<code>provenance.authorization_reference = authz:controlled_open_access_policy</code>；
          仅限本机分析，行级数据不进入 AI。导入到本机引擎后 C05 会再次披露。
        </p>
      )}
    </div>
  );
}

import { KeyValue } from "../../widgets/KeyValue";
import { CopyToFolder, DownloadStatus } from "./DownloadStatus";
import { abbreviateHash, expiryText, filesOf, formatBytes, modeText } from "./jobDisplay";
import type { DeliveryDescriptor } from "./rules";
import { authoritativeDir } from "./shellPackage";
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

/** The delivered package: its descriptor, files, where copies go, and the download's progress and outcome. */
export function ReadyPanel({ projectId, packageId, descriptor, detail, controlled, actions }: ReadyPanelProps) {
  const files = filesOf(detail);
  const hash = abbreviateHash(descriptor.package_sha256);
  const dir = authoritativeDir(projectId, packageId, descriptor.package_sha256);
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
              <span className="grow">
                📄 <span className="mono">{file.name}</span>
                {file.size !== null && <span className="dim"> {formatBytes(file.size)}</span>}
              </span>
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
        value={<span className="mono">{dir}</span>}
      />
      <CopyToFolder actions={actions} />
      <DownloadStatus actions={actions} />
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

import { BusyChip } from "../../widgets/BusyChip";
import { KeyValue } from "../../widgets/KeyValue";
import { ProgressBar } from "../../widgets/ProgressBar";
import { formatBytes } from "./jobDisplay";
import type { PackageProgress } from "./package";
import { progressDisplay } from "./progressDisplay";
import type { DeliveryActions } from "./useDeliveryActions";

export interface DownloadStatusProps {
  readonly actions: DeliveryActions;
}

/**
 * Where the package goes once fetched, as the running chip says it: the
 * panel above names the directory, so that the chip keeps room for the amounts.
 */
function destination(actions: DeliveryActions): string {
  if (!actions.inApp) return "取完即交给浏览器保存";
  return actions.downloading ? "取完即落到权威目录" : "落到权威目录后上传到本机引擎";
}

/** The chip and bar of the work under way: fetching, checking, sending to the engine, or waiting to reconnect. */
function WorkProgress({ progress, destination }: { readonly progress: PackageProgress | null; readonly destination: string }) {
  const { label, percent, barLabel } = progressDisplay(progress, destination);
  return (
    <>
      <BusyChip label={label} />
      {percent !== null && <ProgressBar percent={percent} label={barLabel} />}
    </>
  );
}

function VerifiedLine({ actions }: DownloadStatusProps) {
  const stored = actions.result?.stored ?? null;
  if (stored === null) return <div className="flash ok">sha256 校验通过 · 已交给浏览器保存。</div>;
  if (stored.reused) return <div className="flash ok">权威目录 {stored.relativeDir} 已有 sha256 校验通过的包体 · 沿用，未重新下载。</div>;
  return <div className="flash ok">sha256 校验通过 · 已落到权威目录 {stored.relativeDir}（只读）。</div>;
}

function DownloadOutcome({ actions }: DownloadStatusProps) {
  const result = actions.result;
  if (result === null) return null;
  return (
    <>
      {result.resumed > 0 && <p className="note">代理流中途停滞 {result.resumed} 次，已按 Range 续传补齐（size_bytes 复核通过）。</p>}
      {result.verified ? (
        <VerifiedLine actions={actions} />
      ) : (
        <div className="errbox" role="alert">
          包体已下载但 sha256 与交付描述不一致，请重新下载后再导入。
        </div>
      )}
      <KeyValue label="文件" value={<span className="mono">{result.name}</span>} />
      <KeyValue label="已取字节" value={formatBytes(result.size)} />
      {result.stored !== null && <KeyValue label="路径" value={<span className="mono">{result.stored.path}</span>} />}
    </>
  );
}

/** The download's progress and outcome, and how the package travels: into the project's directory, or through the browser. */
export function DownloadStatus({ actions }: DownloadStatusProps) {
  // An import in the app shows its work (a fetch, the check, the upload) as the app reports it.
  const fetching = actions.downloading || (actions.importFetching && actions.progress !== null);
  return (
    <>
      {fetching && <WorkProgress progress={actions.progress} destination={destination(actions)} />}
      <DownloadOutcome actions={actions} />
      {actions.inApp ? (
        <p className="note">
          桌面版走 8 MiB 分片断点续传、<code>sha256</code> 复核后落项目目录，并可另选副本目录。
        </p>
      ) : (
        <div className="flash warn">
          桌面版走 8 MiB 分片断点续传、<code>sha256</code> 复核后落项目目录，并可另选副本目录；
          下载流要 Bearer 鉴权、新标签页带不上，所以由页面取完整包再交给浏览器保存， 下载位置由浏览器的下载设置决定。
        </div>
      )}
    </>
  );
}

/** The desktop app's copy to a folder the user picks, and where the last one went. */
export function CopyToFolder({ actions }: DownloadStatusProps) {
  if (!actions.inApp) return null;
  return (
    <>
      <div className="flex tight">
        <button type="button" className="minibtn" disabled={actions.copying || actions.downloading} onClick={() => void actions.copyToFolder()}>
          另选副本目录
        </button>
        {actions.copiedTo !== null && <span className="note">副本已写到 <span className="mono">{actions.copiedTo}</span></span>}
      </div>
      {actions.copyCheck !== null && <WorkProgress progress={actions.copyCheck} destination="" />}
    </>
  );
}

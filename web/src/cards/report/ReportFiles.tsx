import type { ToastFn } from "../../widgets/toasts";
import { EngineFileLink } from "../shared/EngineFileLink";
import { fileIcon, formatReportFileSize, shortHash, type OutputFile } from "./settings";

export interface ReportFilesProps {
  readonly files: readonly OutputFile[];
  readonly projectId: string;
  readonly toast: ToastFn;
}

/** The files of the last report version, each with size, short hash and download. */
export function ReportFiles({ files, projectId, toast }: ReportFilesProps) {
  if (files.length === 0) return <div className="note">引擎没有列出输出文件。</div>;
  return (
    <div className="files">
      {files.map((file) => (
        <div key={file.path === "" ? file.name : file.path} className="li" data-kind={file.kind}>
          <span className="ic">{fileIcon(file.kind)}</span>
          <div className="grow">
            <div className="mono">{file.name}</div>
            <div className="note">
              {file.kind} · {formatReportFileSize(file.size)} · sha256 {shortHash(file.sha256)}
            </div>
          </div>
          {file.artifact_id !== null ? (
            <EngineFileLink className="btn sm" projectId={projectId} artifactId={file.artifact_id} name={file.name} download toast={toast}>
              下载
            </EngineFileLink>
          ) : file.skipped_reason !== null ? (
            <span className="note" title={file.path}>
              已跳过：{file.skipped_reason}
            </span>
          ) : (
            <span className="note mono" title={file.path}>
              {file.path}
            </span>
          )}
        </div>
      ))}
    </div>
  );
}

import type { ReactNode } from "react";
import { errorText } from "../../api/errors";
import { RuntimeConfig } from "../../runtime/config";
import { saveBlob } from "../../widgets/saveFile";
import type { ToastFn } from "../../widgets/toasts";
import { EngineApi } from "./engineApi";

export interface EngineFileLinkProps {
  readonly projectId: string;
  readonly artifactId: string;
  /** The file name to save under. */
  readonly name: string;
  readonly className: string;
  readonly toast: ToastFn;
  readonly children: ReactNode;
}

/**
 * A link that saves an engine file. A browser follows it; the desktop shell
 * opens no window on another origin, so there the page fetches the file and
 * hands it to the desktop's download folder.
 */
export function EngineFileLink({ projectId, artifactId, name, className, toast, children }: EngineFileLinkProps) {
  const save = async () => {
    try {
      saveBlob(await EngineApi.artifactFile(projectId, artifactId), name);
    } catch (failure) {
      toast("err", `下载失败：${errorText(failure)}`);
    }
  };
  return (
    <a
      className={className}
      href={EngineApi.artifactUrl(projectId, artifactId, "full")}
      download={name}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => {
        if (!RuntimeConfig.inShell) return;
        event.preventDefault();
        void save();
      }}
    >
      {children}
    </a>
  );
}

import type { ReactNode } from "react";
import { errorText } from "../../api/errors";
import { RuntimeConfig } from "../../runtime/config";
import { saveBlob } from "../../widgets/saveFile";
import type { ToastFn } from "../../widgets/toasts";
import { EngineApi } from "./engineApi";
import { savedFileName } from "./fileNames";

export interface EngineFileLinkProps {
  readonly projectId: string;
  readonly artifactId: string;
  /** The file name to save under; a blank one gives way to the artifact id. */
  readonly name: string;
  /** The name may lack its extension: the saved file gets the one of its type. */
  readonly addExtension?: boolean;
  /** A browser downloads the file under `name` rather than opening it. */
  readonly download?: boolean;
  readonly className?: string;
  readonly title?: string;
  readonly toast: ToastFn;
  readonly children: ReactNode;
}

/**
 * A link to an engine file, opened in a new window. A browser follows it;
 * the desktop shell opens no window on another origin, so there the page
 * fetches the file and hands it to the desktop's download folder.
 */
export function EngineFileLink(props: EngineFileLinkProps) {
  const { projectId, artifactId, name, addExtension = false, download = false, className, title, toast, children } = props;
  const save = async () => {
    try {
      const file = await EngineApi.artifactFile(projectId, artifactId);
      saveBlob(file, savedFileName(name, addExtension ? file.type : "", artifactId));
    } catch (failure) {
      toast("err", `下载失败：${errorText(failure)}`);
    }
  };
  return (
    <a
      className={className}
      href={EngineApi.artifactUrl(projectId, artifactId, "full")}
      download={download ? name : undefined}
      target="_blank"
      rel="noopener noreferrer"
      title={title}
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

import type { ReactNode } from "react";
import { errorText } from "../../api/errors";
import { RuntimeConfig, showFigureInShell } from "../../runtime/config";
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
  /** A figure, which the desktop shell shows in a viewer window titled with this caption instead of saving it. */
  readonly figureCaption?: string;
  readonly className?: string;
  readonly title?: string;
  readonly toast: ToastFn;
  readonly children: ReactNode;
}

/**
 * A link to an engine file, opened in a new window. A browser follows it.
 * The desktop shell's main window never leaves its own origin: there a figure
 * opens in the shell's viewer window, and any other file is fetched by the
 * page and handed to the desktop's download folder.
 */
export function EngineFileLink(props: EngineFileLinkProps) {
  const { projectId, artifactId, name, addExtension = false, download = false, figureCaption, className, title, toast, children } = props;
  const href = EngineApi.artifactUrl(projectId, artifactId, "full");
  const view = async (caption: string) => {
    try {
      await showFigureInShell(href, caption);
    } catch (failure) {
      toast("err", `无法打开原图：${errorText(failure)}`);
    }
  };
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
      href={href}
      download={download ? name : undefined}
      target="_blank"
      rel="noopener noreferrer"
      title={title}
      onClick={(event) => {
        if (!RuntimeConfig.inShell) return;
        event.preventDefault();
        void (figureCaption === undefined ? save() : view(figureCaption));
      }}
    >
      {children}
    </a>
  );
}

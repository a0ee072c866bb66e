import type { ReactNode } from "react";
import type { ToastFn } from "../../widgets/toasts";
import { artifactCaption, type Artifact } from "../shared/artifacts";
import { EngineFileLink } from "../shared/EngineFileLink";
import { EngineApi } from "../shared/engineApi";

interface ArtifactProps {
  readonly projectId: string;
  readonly artifact: Artifact;
  readonly toast: ToastFn;
}

/**
 * A link to the artifact's full file, saved under its name with the extension
 * of its type; a figure's is shown in the desktop's viewer window instead.
 */
export function ArtifactLink({ projectId, artifact, toast, children, className, title, figure = false }: ArtifactProps & {
  readonly children: ReactNode;
  readonly className?: string;
  readonly title?: string;
  readonly figure?: boolean;
}) {
  return (
    <EngineFileLink
      className={className}
      title={title}
      projectId={projectId}
      artifactId={artifact.artifact_id}
      name={artifact.name}
      addExtension
      figureCaption={figure ? artifactCaption(artifact) : undefined}
      toast={toast}
    >
      {children}
    </EngineFileLink>
  );
}

function Thumb({ projectId, artifact, toast }: ArtifactProps) {
  return (
    <ArtifactLink projectId={projectId} artifact={artifact} toast={toast} className="th" title="点开看原图" figure>
      {artifact.thumb ? <img src={EngineApi.artifactUrl(projectId, artifact.artifact_id, "thumb")} alt={artifactCaption(artifact)} loading="lazy" /> : "📊"}
    </ArtifactLink>
  );
}

/** A figure with its thumbnail and, when `onSelect` is given, the box that puts it into the report. */
export function FigureTile({ projectId, artifact, toast, selected, onSelect }: ArtifactProps & {
  readonly selected?: boolean;
  readonly onSelect?: (on: boolean) => void;
}) {
  const caption = artifactCaption(artifact);
  return (
    <div className={selected === true ? "fig on" : "fig"} data-testid="figure-tile">
      <Thumb projectId={projectId} artifact={artifact} toast={toast} />
      {onSelect === undefined ? (
        <div className="cap" title={caption}>
          {caption}
        </div>
      ) : (
        <label className="cap" title={caption}>
          <input type="checkbox" checked={selected === true} onChange={(event) => onSelect(event.target.checked)} />
          {caption}
        </label>
      )}
    </div>
  );
}

import type { ReactNode } from "react";
import { artifactCaption, type Artifact } from "../shared/artifacts";
import { EngineApi } from "../shared/engineApi";

/** A link that opens the full-size artifact in a new window. */
export function ArtifactLink({ projectId, artifact, children, className, title }: {
  readonly projectId: string;
  readonly artifact: Artifact;
  readonly children: ReactNode;
  readonly className?: string;
  readonly title?: string;
}) {
  return (
    <a className={className} href={EngineApi.artifactUrl(projectId, artifact.artifact_id, "full")} target="_blank" rel="noreferrer" title={title}>
      {children}
    </a>
  );
}

function Thumb({ projectId, artifact }: { readonly projectId: string; readonly artifact: Artifact }) {
  return (
    <ArtifactLink projectId={projectId} artifact={artifact} className="th" title="点开看原图">
      {artifact.thumb ? <img src={EngineApi.artifactUrl(projectId, artifact.artifact_id, "thumb")} alt={artifactCaption(artifact)} /> : "📊"}
    </ArtifactLink>
  );
}

/** A figure with its thumbnail and, when `onSelect` is given, the box that puts it into the report. */
export function FigureTile({ projectId, artifact, selected, onSelect }: {
  readonly projectId: string;
  readonly artifact: Artifact;
  readonly selected?: boolean;
  readonly onSelect?: (on: boolean) => void;
}) {
  const caption = artifactCaption(artifact);
  return (
    <div className={selected === true ? "fig on" : "fig"} data-testid="figure-tile">
      <Thumb projectId={projectId} artifact={artifact} />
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

import { memo } from "react";
import { STAGE_LABELS, type Project } from "../projects/model";
import { KeyValue } from "../widgets/KeyValue";
import { TwoClickButton } from "../widgets/TwoClickButton";
import { formatLocalTime } from "./projectList";

export interface ProjectTileProps {
  readonly project: Project;
  /** The delete button waits for its second click. */
  readonly deleteArmed: boolean;
  readonly onOpen: (project: Project) => void;
  readonly onDelete: (project: Project) => void;
}

/** One project on the home screen; redrawn only when its own props change. */
export const ProjectTile = memo(function ProjectTile({ project, deleteArmed, onOpen, onDelete }: ProjectTileProps) {
  return (
    <div className="card proj-card">
      <h3 className="clamp">{project.name}</h3>
      <div className="note proj-question clamp">{project.question === "" ? "（未填写研究问题）" : project.question}</div>
      <div className="pillrow">
        <span className="lc confirmed">{project.stage}</span>
        <span className="tagm">{(STAGE_LABELS[project.stage] as string | undefined) ?? project.stage}</span>
      </div>
      <KeyValue label="卡片 / 决策" value={`${project.cards.length} / ${project.decisions.length}`} />
      <KeyValue label="更新" value={formatLocalTime(project.updatedAt)} />
      <div className="ops">
        <button type="button" className="btn pri" onClick={() => onOpen(project)}>
          打开
        </button>
        <TwoClickButton
          armed={deleteArmed}
          label="删除"
          armedLabel="再点一次删除"
          className="btn danger sm"
          armedClassName="btn sm confirm2"
          onClick={() => onDelete(project)}
        />
      </div>
    </div>
  );
});

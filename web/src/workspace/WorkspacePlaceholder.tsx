import type { Balance } from "../api/platform";
import { balanceChipText } from "../home/projectList";
import { STAGE_LABELS, type Project } from "../projects/model";
import { PRODUCT_NAME } from "../runtime/config";

export interface WorkspacePlaceholderProps {
  readonly project: Project;
  readonly balance: Balance | null;
  readonly onBack: () => void;
}

/** Stands where the project's workspace will be. */
export function WorkspacePlaceholder({ project, balance, onBack }: WorkspacePlaceholderProps) {
  return (
    <div className="appshell">
      <header className="titlebar">
        <button type="button" className="btn" onClick={onBack}>
          ‹ 项目列表
        </button>
        <div className="apptitle">
          {PRODUCT_NAME} <span>· {project.name}</span>
        </div>
        <div className="tb-right">
          <span className="chip">{balanceChipText(balance)}</span>
          <span className="chip">🔒 行级数据不出本机</span>
        </div>
      </header>
      <div className="vbody">
        <div className="projects-page">
          <div className="empty">
            <div className="big-ico">🧭</div>
            <h3>工作台即将开放</h3>
            <p>
              项目「{project.name}」已保存在本机，当前阶段：{(STAGE_LABELS[project.stage] as string | undefined) ?? project.stage}。
            </p>
            <button type="button" className="btn" onClick={onBack}>
              返回列表
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

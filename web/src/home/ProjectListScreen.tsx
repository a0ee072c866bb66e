import { useCallback, useMemo, useState } from "react";
import type { Balance } from "../api/platform";
import type { SessionUser } from "../api/session";
import { accountKey, visibleTo } from "../projects/account";
import type { Project } from "../projects/model";
import { ProjectStore } from "../projects/store";
import type { ToastFn } from "../widgets/toasts";
import { useTwoClickConfirm } from "../widgets/useTwoClickConfirm";
import { AccountChip } from "./AccountChip";
import { NewProjectDialog } from "./NewProjectDialog";
import { ProjectTile } from "./ProjectTile";
import { EXAMPLE_QUESTION, accountName, balanceChipText, matchesSearch, projectNameFor } from "./projectList";
import { AppTitle } from "../widgets/AppTitle";
import { StorageFullness } from "../frame/StorageFullness";

export interface ProjectListScreenProps {
  readonly user: SessionUser;
  readonly balance: Balance | null;
  readonly onOpen: (project: Project) => void;
  readonly toast: ToastFn;
  /** Offers signing out from the account chip when given. */
  readonly onSignOut?: () => void;
}

const deleteKey = (project: Project) => `delete:${project.id}`;

/** The stored projects that the account sees. */
function projectsOf(account: string | null): readonly Project[] {
  return ProjectStore.list().filter((project) => visibleTo(project, account));
}

/** The home screen: the stored projects, search, creation and deletion. */
export function ProjectListScreen({ user, balance, onOpen, toast, onSignOut }: ProjectListScreenProps) {
  const account = accountKey(user.email);
  const [projects, setProjects] = useState<readonly Project[]>(() => projectsOf(account));
  const [dialogOpen, setDialogOpen] = useState(false);
  const [name, setName] = useState("");
  const [question, setQuestion] = useState("");
  const [search, setSearch] = useState("");
  const [arm, armedKey] = useTwoClickConfirm();

  const shown = useMemo(() => projects.filter((project) => matchesSearch(project, search)), [projects, search]);

  const reload = useCallback(() => setProjects(projectsOf(account)), [account]);

  const create = () => {
    const projectName = projectNameFor(name, question);
    const created = ProjectStore.create(projectName, question.trim(), account);
    // A project that could not be stored keeps the dialog and its text; the root reports why.
    if (created === null) return;
    reload();
    setDialogOpen(false);
    setName("");
    setQuestion("");
    toast("ok", `项目「${projectName}」已创建`);
    onOpen(created);
  };

  // Deleting removes the project for good, so it needs a second click like every committing button.
  const remove = useCallback(
    (project: Project) => {
      if (!arm(deleteKey(project))) return;
      const removed = ProjectStore.remove(project.id);
      reload();
      if (removed) toast("ok", `已删除「${project.name}」`);
    },
    [arm, reload, toast],
  );

  const startWithExample = () => {
    setQuestion(EXAMPLE_QUESTION);
    setDialogOpen(true);
  };

  return (
    <div className="appshell">
      <header className="titlebar">
        <AppTitle />
        <div className="tb-right">
          <span className="chip">{balanceChipText(balance)}</span>
          <AccountChip name={accountName(user)} onSignOut={onSignOut} />
          <span className="chip">🔒 行级数据不出本机</span>
        </div>
      </header>
      <div className="vbody">
        <div className="projects-page">
          <div className="page-head">
            <h1>我的项目</h1>
            <span className="chip num" data-testid="project-count">
              {projects.length}
            </span>
            <span className="grow" />
            <input
              className="input search-input"
              type="search"
              placeholder="搜索项目或研究问题…"
              aria-label="搜索项目或研究问题"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
            <button type="button" className="btn pri" onClick={() => setDialogOpen(true)}>
              ＋ 新建项目
            </button>
          </div>
          <StorageFullness advice="请删除不需要的项目。" />
          {shown.length === 0 ? (
            <div className="empty">
              <div className="big-ico">📊</div>
              <h3>还没有项目</h3>
              <p>从一个研究问题开始，AI 会先澄清、再选库、再取数。</p>
              <button type="button" className="btn pri" onClick={startWithExample}>
                用示例题目开始
              </button>
            </div>
          ) : (
            <div className="proj-grid">
              {shown.map((project) => (
                <ProjectTile
                  key={project.id}
                  project={project}
                  deleteArmed={armedKey === deleteKey(project)}
                  onOpen={onOpen}
                  onDelete={remove}
                />
              ))}
            </div>
          )}
          <p className="note projects-foot">
            项目、对话与卡片存在本机；库目录、报价、下载与 AI 全部打平台接口，行级数据不出本机。
          </p>
        </div>
      </div>
      {dialogOpen && (
        <NewProjectDialog
          name={name}
          question={question}
          onName={setName}
          onQuestion={setQuestion}
          onClose={() => setDialogOpen(false)}
          onCreate={create}
        />
      )}
    </div>
  );
}

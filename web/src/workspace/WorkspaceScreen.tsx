import { useCallback, useRef, useState } from "react";
import type { Balance } from "../api/platform";
import { STAGES, STAGE_LABELS, activeCard, type Project } from "../projects/model";
import { PRODUCT_NAME } from "../runtime/config";
import { formatCny } from "../widgets/format";
import { KeyValue } from "../widgets/KeyValue";
import { useSavedFileNotices } from "../widgets/saveFile";
import type { ToastFn } from "../widgets/toasts";
import { BillingPanel } from "./BillingPanel";
import { ChatPanel } from "./ChatPanel";
import { chatBlocker } from "./chat";
import { chatText, sendChatTurn } from "./chatFlow";
import { useChatCollapsed } from "./chatPreference";
import { StageBody } from "./StageBody";
import { StageHost } from "./StageHost";
import { StageStepper } from "./StageStepper";
import { useProjectState } from "./useProjectState";
import { StorageFullness } from "../frame/StorageFullness";

export interface WorkspaceScreenProps {
  readonly projectId: string;
  readonly balance: Balance | null;
  readonly refreshBalance: () => void;
  readonly onBack: () => void;
  readonly toast: ToastFn;
}

function StageNav({ project }: { readonly project: Project }) {
  const position = STAGES.indexOf(project.stage);
  return (
    <nav className="nav">
      <div className="proj clamp">📁 {project.name}</div>
      <div className="sec">阶段</div>
      {STAGES.map((stage, index) => (
        <button
          key={stage}
          type="button"
          className={index === position ? "nav-item on" : "nav-item"}
          title={stage}
          disabled
        >
          <span className="ico">{index < position ? "✓" : index === position ? "▶" : "·"}</span>
          {STAGE_LABELS[stage]}
        </button>
      ))}
      <div className="navfoot">
        <KeyValue label="卡片" value={project.cards.length} />
        <KeyValue label="决策" value={project.decisions.length} />
      </div>
    </nav>
  );
}

/** The screen of one open project: stages, the active card, and the chat beside them. */
export function WorkspaceScreen({ projectId, balance, refreshBalance, onBack, toast }: WorkspaceScreenProps) {
  const { project, update } = useProjectState(projectId);
  const [draft, setDraft] = useState("");
  const [sending, setSending] = useState(false);
  const [billingOpen, setBillingOpen] = useState(false);
  const [chatCollapsed, toggleChat] = useChatCollapsed();
  // Two sends in one tick must not both go out.
  const inFlight = useRef(false);

  // Once for every card: in the desktop shell, the download folder's answer says where a saved file went.
  useSavedFileNotices(toast);

  const blocker = project === null ? null : chatBlocker(project);

  const send = useCallback(async () => {
    const text = project === null ? null : chatText(project, draft);
    if (text === null || inFlight.current) return;
    inFlight.current = true;
    setDraft("");
    setSending(true);
    try {
      await sendChatTurn(text, { update, toast, refreshBalance });
    } finally {
      inFlight.current = false;
      setSending(false);
    }
  }, [draft, project, update, toast, refreshBalance]);

  if (project === null) {
    return (
      <div className="empty missing-project">
        <h3>项目不存在</h3>
        <button type="button" className="btn" onClick={onBack}>
          返回列表
        </button>
      </div>
    );
  }

  const total = formatCny(project.chargedCny);
  const amount = balance === null ? null : formatCny(balance.amount);
  const chatLabel = chatCollapsed ? "打开 AI 助手" : "收起 AI 助手";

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
          <button
            type="button"
            className="btn"
            title={`本项目累计 ${total} · 点击查看费用明细`}
            aria-label={`余额 ${amount ?? "未知"}，本项目累计 ${total}，查看费用明细`}
            onClick={() => setBillingOpen(true)}
          >
            💳 余额 {amount ?? "…"}
          </button>
          <span className="chip">🔒 行级数据不出本机</span>
          <button
            type="button"
            className="btn"
            aria-pressed={!chatCollapsed}
            title={chatCollapsed ? "展开 AI 助手侧栏" : "收起 AI 助手侧栏"}
            onClick={toggleChat}
          >
            💬 {chatLabel}
          </button>
        </div>
      </header>
      <StorageFullness advice="请回到项目列表删除不需要的项目。" />
      <div className={chatCollapsed ? "workbench stage-layout chat-collapsed" : "workbench stage-layout"}>
        <StageNav project={project} />
        <main className="main stage-main">
          <StageStepper stage={project.stage} />
          <StageBody cardId={activeCard(project)?.id ?? null}>
            <StageHost project={project} update={update} toast={toast} refreshBalance={refreshBalance} balance={balance} />
          </StageBody>
        </main>
        <aside className={chatCollapsed ? "chatpanel collapsed" : "chatpanel"} aria-label="AI 助手">
          {chatCollapsed ? (
            <button type="button" className="chat-rail" title="展开 AI 助手" aria-label="展开 AI 助手" onClick={toggleChat}>
              <span className="rail-ico">💬</span>
              <span className="rail-label">AI 助手</span>
              {sending && <span className="rail-dot" role="status" aria-label="正在生成回复" />}
            </button>
          ) : (
            <ChatPanel
              project={project}
              draft={draft}
              setDraft={setDraft}
              sending={sending}
              blocked={blocker !== null}
              blockingTitle={blocker?.title ?? null}
              onSend={() => void send()}
              onCollapse={toggleChat}
            />
          )}
        </aside>
      </div>
      {billingOpen && <BillingPanel project={project} balance={balance} onClose={() => setBillingOpen(false)} />}
    </div>
  );
}

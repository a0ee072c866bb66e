import { useId } from "react";
import { Modal } from "../widgets/Modal";

export interface NewProjectDialogProps {
  readonly name: string;
  readonly question: string;
  readonly onName: (name: string) => void;
  readonly onQuestion: (question: string) => void;
  /** Closes the dialog; what was typed stays for the next opening. */
  readonly onClose: () => void;
  readonly onCreate: () => void;
}

export function NewProjectDialog({ name, question, onName, onQuestion, onClose, onCreate }: NewProjectDialogProps) {
  const nameId = useId();
  const questionId = useId();
  return (
    <Modal onClose={onClose} aria-labelledby={`${nameId}-title`}>
      <h2 id={`${nameId}-title`}>新建项目</h2>
      <p className="note">
        研究问题会作为第一条消息进入对话，由 <code>intent_clarifier</code> 澄清。
      </p>
      <div className="field">
        <label htmlFor={nameId}>项目名（可留空，自动取题目前 24 字）</label>
        <input
          id={nameId}
          className="input full"
          value={name}
          onChange={(event) => onName(event.target.value)}
        />
      </div>
      <div className="field">
        <label htmlFor={questionId}>研究问题</label>
        <textarea
          id={questionId}
          className="ta"
          rows={3}
          placeholder="用一句话描述你的研究问题…"
          value={question}
          onChange={(event) => onQuestion(event.target.value)}
        />
      </div>
      <div className="ops">
        <button type="button" className="btn" onClick={onClose}>
          取消
        </button>
        <button type="button" className="btn pri" onClick={onCreate}>
          创建并开始澄清
        </button>
      </div>
    </Modal>
  );
}

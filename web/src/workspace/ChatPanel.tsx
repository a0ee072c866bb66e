import { useEffect, useRef, type KeyboardEvent } from "react";
import { MODEL_ALIAS } from "../cards/shared/compliance";
import { MarkdownView } from "../markdown";
import type { Card, ChatMessage, Project } from "../projects/model";
import { AiWait } from "../widgets/AiWait";
import { useSecondsCounter } from "../widgets/useSecondsCounter";
import { CardChip } from "./CardChip";
import { CHAT_AGENT } from "./chat";

export interface ChatPanelProps {
  readonly project: Project;
  readonly draft: string;
  readonly setDraft: (text: string) => void;
  readonly sending: boolean;
  readonly blocked: boolean;
  /** The title of the card that blocks the chat. */
  readonly blockingTitle: string | null;
  readonly onSend: () => void;
  readonly onCollapse: () => void;
}

const TIME_OF_DAY = new Intl.DateTimeFormat("zh-CN", { hour: "2-digit", minute: "2-digit", hour12: false });

function timeOfDay(iso: string): string {
  const time = Date.parse(iso);
  return Number.isNaN(time) ? "" : TIME_OF_DAY.format(time);
}

function MessageItem({ message, card }: { readonly message: ChatMessage; readonly card: Card | undefined }) {
  if (message.role === "system") return <div className="sysn">{message.text}</div>;
  if (card !== undefined) return <CardChip card={card} />;
  const mine = message.role === "user";
  return (
    <div className={mine ? "msg user" : "msg"}>
      <div className="av">{mine ? "我" : "AI"}</div>
      <div>
        <div className="bub">
          {mine ? message.text.split("\n").map((line, index) => <p key={index}>{line}</p>) : <MarkdownView text={message.text} />}
        </div>
        <div className="when">
          {timeOfDay(message.at)}
        </div>
      </div>
    </div>
  );
}

/** The side panel in which the user talks freely with the AI; it never changes a card. */
export function ChatPanel({
  project,
  draft,
  setDraft,
  sending,
  blocked,
  blockingTitle,
  onSend,
  onCollapse,
}: ChatPanelProps) {
  const body = useRef<HTMLDivElement>(null);
  const seconds = useSecondsCounter(sending);
  const cards = new Map(project.cards.map((card) => [card.id, card]));
  const count = project.messages.length;

  useEffect(() => {
    const element = body.current;
    if (element !== null) element.scrollTop = element.scrollHeight;
  }, [count, sending]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || !(event.metaKey || event.ctrlKey) || event.nativeEvent.isComposing) return;
    event.preventDefault();
    onSend();
  };

  const disabled = blocked || sending;
  return (
    <>
      <div className="chat-head">
        <h2>AI 助手</h2>
        <span className="chip">{CHAT_AGENT}</span>
        <button type="button" className="close" title="收起侧栏" aria-label="收起 AI 助手" onClick={onCollapse}>
          ›
        </button>
      </div>
      {/* A log: new messages are read out, and the keyboard can scroll it. */}
      <div className="chat-body" ref={body} role="log" aria-label="对话记录" tabIndex={0}>
        <div className="chat">
          {count === 0 && !sending && <div className="sysn">在这里向 AI 提问；自由对话不改变流程卡的状态。</div>}
          {project.messages.map((message) => (
            <MessageItem
              key={message.seq}
              message={message}
              card={message.cardId === null ? undefined : cards.get(message.cardId)}
            />
          ))}
          {sending && (
            <div className="sysn">
              <AiWait label="AI 思考中…" seconds={seconds} />
            </div>
          )}
        </div>
      </div>
      <div className="composer">
        {blocked && (
          <div className="chat-blocknote">
            阻塞卡 <b>{blockingTitle}</b> 打开中：请先在主舞台处理它，处理完即可继续对话。
          </div>
        )}
        <div className={disabled ? "box dis" : "box"}>
          <textarea
            aria-label="向 AI 提问"
            placeholder={blocked ? "请先处理主舞台上的卡片" : "向 AI 提问（自由文本不改变卡片状态）…"}
            value={draft}
            disabled={disabled}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" className={disabled ? "btn pri dis" : "btn pri"} disabled={disabled} onClick={onSend}>
            发送
          </button>
        </div>
        <div className="hint">
          <code>{CHAT_AGENT}</code> · {MODEL_ALIAS} · ⌘/Ctrl + Enter 发送
        </div>
      </div>
    </>
  );
}

import type { ChatResult, CompletionMessage } from "../api/ai";
import { addProjectCharge } from "../cards/shared/cardOps";
import { activeCard, addMessage, type Card, type Project } from "../projects/model";

export const CHAT_AGENT = "chat_turn";
export const CHAT_SYSTEM_PROMPT = "你是数据分析助手。用中文简明回答，不要臆造数据集里的具体取值。";
/** How many of the latest messages (system messages included) the history is taken from. */
export const HISTORY_WINDOW = 20;

export const LENGTH_CUT_NOTE = "上一条回复到达模型自身的输出上限被截断，可以说「继续」让它接着写。";

type HistoryEntry = { role: "user" | "assistant"; content: string };

/**
 * The conversation sent with a chat call: the latest messages without system
 * notes, consecutive messages of one role joined by line feeds, and card
 * announcements standing for their card by its title.
 */
export function chatHistory(project: Project): CompletionMessage[] {
  const titles = new Map(project.cards.map((card) => [card.id, card.title]));
  const entries: HistoryEntry[] = [];
  for (const message of project.messages.slice(-HISTORY_WINDOW)) {
    if (message.role === "system") continue;
    const text = (message.cardId === null ? undefined : titles.get(message.cardId)) ?? message.text;
    const last = entries[entries.length - 1];
    if (last !== undefined && last.role === message.role) {
      if (text !== last.content) last.content = `${last.content}\n${text}`;
    } else {
      entries.push({ role: message.role, content: text });
    }
  }
  return entries;
}

/** The active card while it keeps the user out of the chat, else null. */
export function chatBlocker(project: Project): Card | null {
  const card = activeCard(project);
  return card !== null && card.blocking && !card.allowChat ? card : null;
}

/** Why a reply came without text. */
export function noTextReason(result: Pick<ChatResult, "finishReason" | "reasoningTokens">): string {
  if (result.finishReason === "length") {
    const tokens = result.reasoningTokens === null ? "" : `（推理 ${result.reasoningTokens} token）`;
    return `模型自身的输出上限被推理过程占满${tokens}`;
  }
  return `模型未返回正文（finish_reason=${result.finishReason ?? "unknown"}）`;
}

/** True when the reply has no text to show. */
export function isEmptyReply(result: Pick<ChatResult, "text">): boolean {
  return result.text.trim() === "";
}

/** Adds a reply to the chat with its notes; its charge goes to the project alone, and only a real amount. */
export function applyChatReply(result: ChatResult) {
  return (project: Project): Project => {
    let next: Project;
    if (isEmptyReply(result)) {
      next = addMessage(project, "system", `本轮没有正文返回：${noTextReason(result)}。把问题拆短或重发一次通常即可。`);
    } else {
      next = addMessage(project, "assistant", result.text);
      if (result.finishReason === "length") next = addMessage(next, "system", LENGTH_CUT_NOTE);
    }
    return addProjectCharge(next, result.chargedCny);
  };
}

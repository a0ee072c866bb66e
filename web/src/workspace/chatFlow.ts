import { chatCompletion } from "../api/ai";
import { errorText } from "../api/errors";
import { MODEL_ALIAS, complianceTier } from "../cards/shared/compliance";
import type { ProjectUpdate } from "../cards/types";
import { addMessage, type Project } from "../projects/model";
import type { ToastFn } from "../widgets/toasts";
import { CHAT_AGENT, CHAT_SYSTEM_PROMPT, applyChatReply, chatBlocker, chatHistory, isEmptyReply, noTextReason } from "./chat";

export interface ChatTurnDeps {
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
  readonly refreshBalance: () => void;
  /** The AI call; the platform's chat completion unless a test gives another. */
  readonly complete?: typeof chatCompletion;
}

/** The text to send, or null when there is nothing to send or an open card keeps the chat closed. */
export function chatText(project: Project, draft: string): string | null {
  const text = draft.trim();
  return text === "" || chatBlocker(project) !== null ? null : text;
}

/**
 * One chat turn: the user's text goes into the project at once, then the AI
 * is asked with the conversation so far, and its reply (or the failure) is
 * added to the latest state of the project.
 */
export async function sendChatTurn(text: string, deps: ChatTurnDeps): Promise<void> {
  const { update, toast, refreshBalance, complete = chatCompletion } = deps;
  let asked: Project | null = null;
  update((latest) => (asked = addMessage(latest, "user", text)));
  const withQuestion = asked as Project | null;
  if (withQuestion === null) return;
  try {
    const reply = await complete(
      CHAT_AGENT,
      MODEL_ALIAS,
      [{ role: "system", content: CHAT_SYSTEM_PROMPT }, ...chatHistory(withQuestion)],
      { compliance: complianceTier(withQuestion) },
    );
    if (isEmptyReply(reply)) toast("err", `本轮没有正文：${noTextReason(reply)}`);
    update(applyChatReply(reply));
    refreshBalance();
  } catch (error) {
    const failure = `对话失败：${errorText(error)}`;
    toast("err", failure);
    update((latest) => addMessage(latest, "system", failure));
  }
}

import { describe, expect, it, vi } from "vitest";
import type { ChatResult, chatCompletion } from "../api/ai";
import { RequestError } from "../api/errors";
import type { Card, MessageRole, Project } from "../projects/model";
import { chatResult } from "../test/chatResult";
import { cardWith, messageWith, projectWith } from "../test/projects";
import { CHAT_SYSTEM_PROMPT } from "./chat";
import { chatText, sendChatTurn } from "./chatFlow";


/** Runs one turn against a project kept in memory, with the AI answering `outcome`. */
async function turn(outcome: Partial<ChatResult> | Error, project: Project = projectWith({ chargedCny: 1 })) {
  let state = project;
  const toast = vi.fn();
  const refreshBalance = vi.fn();
  const complete = vi.fn<typeof chatCompletion>(() =>
    outcome instanceof Error ? Promise.reject(outcome) : Promise.resolve(chatResult(outcome)),
  );
  await sendChatTurn("人群怎么定？", {
    update: (change) => (state = change(state)),
    toast,
    refreshBalance,
    complete,
  });
  return { state, toast, refreshBalance, complete };
}

describe("a chat turn", () => {
  it.each<[string, Partial<ChatResult> | Error, [MessageRole, string][], [string, string][], boolean, number]>([
    ["an answer is added with its charge", { text: "先定成人。", chargedCny: 0.05 }, [["assistant", "先定成人。"]], [], true, 1.05],
    [
      "an answer cut at the limit gets its note",
      { text: "前半段", finishReason: "length" },
      [
        ["assistant", "前半段"],
        ["system", "上一条回复到达模型自身的输出上限被截断，可以说「继续」让它接着写。"],
      ],
      [],
      true,
      1,
    ],
    [
      "a reply without text is reported and still charged",
      { text: " ", finishReason: "length", chargedCny: 0.02 },
      [["system", "本轮没有正文返回：模型自身的输出上限被推理过程占满。把问题拆短或重发一次通常即可。"]],
      [["err", "本轮没有正文：模型自身的输出上限被推理过程占满"]],
      true,
      1.02,
    ],
    [
      "a failed call is noted in the chat and charges nothing",
      new RequestError(502, "upstream_error", "模型服务异常"),
      [["system", "对话失败：模型服务异常（upstream_error）"]],
      [["err", "对话失败：模型服务异常（upstream_error）"]],
      false,
      1,
    ],
  ])("%s", async (_case, outcome, added, toasts, refreshed, total) => {
    const { state, toast, refreshBalance } = await turn(outcome);
    expect(state.messages.map((message) => [message.role, message.text])).toEqual([["user", "人群怎么定？"], ...added]);
    expect(toast.mock.calls).toEqual(toasts);
    expect(refreshBalance).toHaveBeenCalledTimes(refreshed ? 1 : 0);
    expect(state.chargedCny).toBeCloseTo(total, 10);
  });

  it.each<[string, Card[], "open" | "controlled"]>([
    ["an open project", [], "open"],
    [
      "a project on a controlled database",
      [cardWith({ id: "c2", kind: "db_candidates", status: "confirmed", data: { database_id: "mimic-iv" } })],
      "controlled",
    ],
  ])("asks with the conversation including the new text, for %s", async (_case, cards, compliance) => {
    const project = projectWith({ cards, messages: [messageWith(1, "user", "腰围研究")] });
    const { complete } = await turn({ text: "好" }, project);
    expect(complete.mock.calls).toEqual([
      [
        "chat_turn",
        "gpt-5.6-luna",
        [
          { role: "system", content: CHAT_SYSTEM_PROMPT },
          { role: "user", content: "腰围研究\n人群怎么定？" },
        ],
        { compliance },
      ],
    ]);
  });
});

describe("the text to send", () => {
  const blocking = cardWith({ id: "c1", kind: "report_gen", blocking: true, allowChat: false });
  it.each<[string, string, Card[], string | null]>([
    ["a trimmed text", "  你好 \n", [], "你好"],
    ["nothing for blanks", " \n ", [], null],
    ["nothing while a card keeps the chat closed", "你好", [blocking], null],
    ["a text beside a card that allows chat", "你好", [{ ...blocking, allowChat: true }], "你好"],
  ])("is %s", (_case, draft, cards, text) => {
    expect(chatText(projectWith({ cards }), draft)).toBe(text);
  });
});

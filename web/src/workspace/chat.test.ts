import { describe, expect, it } from "vitest";
import type { ChatResult } from "../api/ai";
import type { Card, MessageRole } from "../projects/model";
import { chatResult } from "../test/chatResult";
import { cardWith, messageWith, projectWith } from "../test/projects";
import { applyChatReply, chatBlocker, chatHistory, noTextReason } from "./chat";


describe("the chat history", () => {
  it("takes the last 20 messages, drops system notes and joins turns of one role", () => {
    const early = Array.from({ length: 5 }, (_, i) => messageWith(i + 1, "user", `早 ${i + 1}`));
    const recent: [MessageRole, string, string?][] = [
      ["user", "问 1"],
      ["system", "阶段 intake → routed"],
      ["user", "问 2"],
      ["assistant", "答 2"],
      ["assistant", "答 2"],
      ["assistant", "旧标题", "card_1"],
      ["user", "继续"],
      ["user", "继续"],
      ["user", "继续说"],
      ...Array.from({ length: 10 }, (_, i): [MessageRole, string] => [i % 2 === 0 ? "assistant" : "user", `轮 ${i}`]),
      ["system", "本轮没有正文返回"],
    ];
    const project = projectWith({
      messages: [...early, ...recent.map(([role, text, cardId], i) => messageWith(i + 6, role, text, cardId ?? null))],
      cards: [cardWith({ id: "card_1", kind: "clarify_qa", title: "C01 澄清问答 · 第 2/3 轮" })],
    });
    expect(chatHistory(project)).toEqual([
      { role: "user", content: "问 1\n问 2" },
      { role: "assistant", content: "答 2\nC01 澄清问答 · 第 2/3 轮" },
      { role: "user", content: "继续\n继续说" },
      ...Array.from({ length: 10 }, (_, i) => ({ role: i % 2 === 0 ? "assistant" : "user", content: `轮 ${i}` })),
    ]);
  });

  it("is empty for a project without messages", () => {
    expect(chatHistory(projectWith())).toEqual([]);
  });
});

describe("chat blocking", () => {
  const blockingCard = (fields: Partial<Card>) => cardWith({ id: "c1", kind: "run_progress", ...fields });
  it.each<[string, Card[], string | null]>([
    ["no card", [], null],
    ["an active blocking card without chat", [blockingCard({})], "c1"],
    ["an active blocking card that allows chat", [blockingCard({ allowChat: true })], null],
    ["an active card that does not block", [blockingCard({ blocking: false })], null],
    ["a blocking card that is closed", [blockingCard({ status: "confirmed" })], null],
  ])("%s", (_case, cards, blocker) => {
    expect(chatBlocker(projectWith({ cards }))?.id ?? null).toBe(blocker);
  });
});

describe("a chat reply", () => {
  it.each<[string, Partial<ChatResult>, string]>([
    ["cut by reasoning", { finishReason: "length", reasoningTokens: 4096 }, "模型自身的输出上限被推理过程占满（推理 4096 token）"],
    ["cut without a reasoning count", { finishReason: "length" }, "模型自身的输出上限被推理过程占满"],
    ["ended by a filter", { finishReason: "content_filter" }, "模型未返回正文（finish_reason=content_filter）"],
    ["without a finish reason", { finishReason: null }, "模型未返回正文（finish_reason=unknown）"],
  ])("without text, %s, explains why", (_case, fields, reason) => {
    expect(noTextReason(chatResult(fields))).toBe(reason);
  });

  it.each<[string, Partial<ChatResult>, [MessageRole, string][]]>([
    ["an answer", { text: "**好**" }, [["assistant", "**好**"]]],
    [
      "an answer cut at the length limit",
      { text: "前半段", finishReason: "length" },
      [
        ["assistant", "前半段"],
        ["system", "上一条回复到达模型自身的输出上限被截断，可以说「继续」让它接着写。"],
      ],
    ],
    [
      "blank text",
      { text: "  \n", finishReason: "length", reasoningTokens: 12 },
      [["system", "本轮没有正文返回：模型自身的输出上限被推理过程占满（推理 12 token）。把问题拆短或重发一次通常即可。"]],
    ],
  ])("adds the messages of %s", (_case, fields, messages) => {
    const after = applyChatReply(chatResult(fields))(projectWith());
    expect(after.messages.map(({ role, text, cardId }) => [role, text, cardId])).toEqual(
      messages.map(([role, text]) => [role, text, null]),
    );
  });

  it.each<[number | null, number]>([
    [0.3, 1.5],
    [0, 1.2],
    [-0.5, 1.2],
    [Number.NaN, 1.2],
    [null, 1.2],
  ])("with the charge %s leaves the project total at %s", (charge, total) => {
    const project = projectWith({ chargedCny: 1.2, cards: [cardWith({ id: "c1", kind: "clarify_qa" })] });
    const after = applyChatReply(chatResult({ text: "好", chargedCny: charge }))(project);
    expect(after.chargedCny).toBe(total);
    expect(after.cards).toBe(project.cards);
  });
});

import { describe, expect, it } from "vitest";
import type { Card } from "../../projects/model";
import { twoClickProps } from "../../widgets/TwoClickButton";
import { clarifyButtons, clickOf, convergedRound, defaultsRound, retryRound, type ClarifyButton, type ClarifyClick } from "./buttons";
import { readClarifyData, type ClarifyData } from "./model";

const DRAFT = { research_question: "腰围与冠心病", population: "", exposure: "", outcome: "", design: "" };
const asked = (n: number) => Array.from({ length: n }, (_, i) => ({ qid: `q_${i + 1}`, text: `题 ${i + 1}` }));

/** Card data after `round` submitted rounds with `questions` on show. */
const data = (round: number, questions: number, intent: unknown = DRAFT): ClarifyData =>
  readClarifyData({ round, questions: asked(questions), intent });

type Status = Card["status"];

describe("the primary button", () => {
  it.each<[string, Status, ClarifyData, string, string, boolean]>([
    ["round 1 with questions submits", "awaiting_user", data(0, 4), "提交本轮回答", "再点一次 · 生成第 2 轮", false],
    ["round 2 with questions submits", "awaiting_user", data(1, 2), "提交本轮回答", "再点一次 · 生成第 3 轮", false],
    ["round 3 submits and confirms", "awaiting_user", data(2, 1), "提交并确认", "再点一次 · 确认并进入选库", false],
    ["a round without questions confirms", "awaiting_user", data(0, 0), "确认研究问题", "再点一次 · 确认并进入选库", false],
    ["a failed round regenerates it", "needs_review", data(1, 2), "重新生成第 2 轮", "再点一次 · 重新生成", false],
    ["a failed round 3 regenerates round 3", "needs_review", data(2, 0), "重新生成第 3 轮", "再点一次 · 重新生成", false],
    ["waits while generating", "generating", data(0, 0), "生成中…", "生成中…", true],
    ["is off on a closed card", "confirmed", data(3, 1), "提交并确认", "再点一次 · 确认并进入选库", true],
  ])("%s", (_case, status, cardData, label, armedLabel, disabled) => {
    const primary = clarifyButtons(status, cardData).primary;
    expect([primary.label, primary.armedLabel, primary.disabled]).toEqual([label, armedLabel, disabled]);
    // The button is armed under the key of what its second click carries out.
    const click = clickOf("primary", status, cardData, true);
    if (click.kind === "arm") expect(click.action).toBe(primary.action);
    else expect(click.kind).toBe("ignore");
  });

  it("arms only the buttons whose action waits for the second click", () => {
    const shown = Object.entries(clarifyButtons("needs_review", data(1, 2))).map(([name, view]) => {
      const { armed } = twoClickProps(() => false, "retry", view.action, () => undefined);
      return [name, armed, armed ? view.armedLabel : view.label];
    });
    expect(shown).toEqual([
      ["primary", true, "再点一次 · 重新生成"],
      ["retry", true, "再点一次确认"],
      ["defaults", false, "按 AI 默认假设"],
      ["abandon", false, "放弃"],
    ]);
  });

  it.each<[string, Status, ClarifyData, boolean]>([
    ["with a draft", "awaiting_user", data(0, 4), false],
    ["without a draft", "awaiting_user", data(0, 4, null), true],
    ["while generating", "generating", data(0, 0), true],
  ])("offers the draft's defaults %s unless disabled", (_case, status, cardData, disabled) => {
    expect(clarifyButtons(status, cardData).defaults.disabled).toBe(disabled);
  });
});

describe("a click", () => {
  const NO_ACK = "请先勾选计费知悉，再提交本轮回答。";
  it.each<[ClarifyButton, Status, ClarifyData, boolean, ClarifyClick]>([
    ["primary", "awaiting_user", data(0, 4), true, { kind: "arm", action: "submit" }],
    ["primary", "awaiting_user", data(2, 1), true, { kind: "arm", action: "converge" }],
    ["primary", "awaiting_user", data(0, 4), false, { kind: "explain", text: NO_ACK }],
    ["primary", "needs_review", data(0, 0), true, { kind: "arm", action: "retry" }],
    ["primary", "needs_review", data(0, 0), false, { kind: "explain", text: "请先勾选计费知悉，再重新生成。" }],
    ["primary", "generating", data(0, 0), true, { kind: "ignore" }],
    ["primary", "rejected", data(0, 4), true, { kind: "ignore" }],
    ["retry", "needs_review", data(1, 2), true, { kind: "arm", action: "retry" }],
    ["defaults", "awaiting_user", data(0, 4), false, { kind: "arm", action: "defaults" }],
    ["defaults", "awaiting_user", data(0, 4, null), true, { kind: "explain", text: "还没有 intent_draft 草案，先重新生成一轮。" }],
    ["abandon", "generating", data(0, 0), false, { kind: "arm", action: "abandon" }],
  ])("on %s of a %s card (acknowledged: %s at %#)", (button, status, cardData, acknowledged, click) => {
    expect(clickOf(button, status, cardData, acknowledged)).toEqual(click);
  });
});

describe("the round recorded", () => {
  it.each<[string, number, number, number, number, number]>([
    // case, submitted rounds, questions on show, retry, converge, defaults
    ["in round 1 without questions", 0, 0, 1, 1, 1],
    ["in round 1 with questions", 0, 3, 1, 1, 1],
    ["in round 2 without questions", 1, 0, 2, 1, 1],
    ["in round 3 with questions", 2, 1, 3, 3, 2],
    ["after three submitted rounds", 3, 0, 3, 3, 3],
  ])("%s", (_case, round, questions, retry, converge, defaults) => {
    const cardData = data(round, questions);
    expect([retryRound(cardData), convergedRound(cardData), defaultsRound(cardData)]).toEqual([retry, converge, defaults]);
  });
});

import { describe, expect, it } from "vitest";
import { addDecision, addMessage, advanceStage, newProject, upsertCard, type Project } from "./model";
import { unsavedChanges } from "./unsaved";
import { cardWith } from "../test/projects";

const stored = upsertCard(newProject("prj_1", "住房与健康", "问题"), cardWith({ id: "card_1", kind: "describe", title: "C08 描述统计全景" }));
const decision = { cardType: "describe", stage: "described", source: "user", choice: {}, rationale: "", chargedCny: null } as const;

describe("unsavedChanges", () => {
  it.each<[string, (p: Project) => Project, string[]]>([
    ["nothing", (p) => ({ ...p }), []],
    ["a changed card", (p) => upsertCard(p, { ...p.cards[0]!, status: "confirmed" }), ["卡片「C08 描述统计全景」"]],
    [
      "a decision, a stage and a charge",
      (p) => ({ ...advanceStage(addDecision(p, decision), "described"), chargedCny: 0.5 }),
      ["1 条决策", "阶段「已描述」", "费用记录"],
    ],
    ["two messages", (p) => addMessage(addMessage(p, "user", "a"), "assistant", "b"), ["2 条对话消息"]],
  ])("%s", (_case, change, parts) => {
    expect(unsavedChanges(stored, change(stored))).toEqual(parts);
  });
});

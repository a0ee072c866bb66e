import type { Card } from "../../projects/model";
import { isFinalRound, shownRound } from "./answers";
import { MAX_ROUNDS, type ClarifyData } from "./model";

/** What a confirmed second click does; also the key under which its button is armed. */
export type ClarifyAction = "submit" | "converge" | "retry" | "defaults" | "abandon";

/** The card's buttons that act on a second click. */
export type ClarifyButton = "primary" | "retry" | "defaults" | "abandon";

/** What one click on a button asks for. */
export type ClarifyClick =
  | { readonly kind: "ignore" }
  /** Nothing happens but this note. */
  | { readonly kind: "explain"; readonly text: string }
  /** The action runs when this click is the second one within the confirmation time. */
  | { readonly kind: "arm"; readonly action: ClarifyAction };

export interface ButtonView {
  /** What the second click does; also the key under which the button is armed. */
  readonly action: ClarifyAction;
  readonly label: string;
  /** Shown while the button waits for its second click. */
  readonly armedLabel: string;
  readonly disabled: boolean;
}

export type ClarifyButtons = Readonly<Record<ClarifyButton, ButtonView>>;

type Status = Card["status"];

/** The primary button's action: regenerate a failed round, converge on the last one, else submit the round. */
function primaryAction(status: Status, data: ClarifyData): "retry" | "converge" | "submit" {
  if (status === "needs_review") return "retry";
  return isFinalRound(data) ? "converge" : "submit";
}

/** The primary button's label and armed label. */
function primaryLabels(status: Status, data: ClarifyData): readonly [string, string] {
  if (status === "needs_review") return [`重新生成第 ${shownRound(data)} 轮`, "再点一次 · 重新生成"];
  if (status === "generating") return ["生成中…", "生成中…"];
  if (isFinalRound(data)) {
    return [data.questions.length === 0 ? "确认研究问题" : "提交并确认", "再点一次 · 确认并进入选库"];
  }
  return ["提交本轮回答", `再点一次 · 生成第 ${data.round + 2} 轮`];
}

function view(action: ClarifyAction, [label, armedLabel]: readonly [string, string], disabled: boolean): ButtonView {
  return { action, label, armedLabel, disabled };
}

/**
 * How each button looks in the card's state. Buttons with the same action
 * share one arming key, so a failed round's primary and retry buttons arm together.
 */
export function clarifyButtons(status: Status, data: ClarifyData): ClarifyButtons {
  const generating = status === "generating";
  return {
    primary: view(primaryAction(status, data), primaryLabels(status, data), status !== "awaiting_user" && status !== "needs_review"),
    retry: view("retry", [`重新生成第 ${shownRound(data)} 轮`, "再点一次确认"], false),
    defaults: view("defaults", ["按 AI 默认假设", "再点一次 · 采纳草案"], data.intent === null || generating),
    abandon: view("abandon", ["放弃", "再点一次确认放弃"], false),
  };
}

/** What a click on a button asks for; paid actions need the acknowledgement ticked. */
export function clickOf(button: ClarifyButton, status: Status, data: ClarifyData, acknowledged: boolean): ClarifyClick {
  switch (button) {
    case "primary":
      if (status === "needs_review") return clickOf("retry", status, data, acknowledged);
      if (status !== "awaiting_user") return { kind: "ignore" };
      if (!acknowledged) return { kind: "explain", text: "请先勾选计费知悉，再提交本轮回答。" };
      return { kind: "arm", action: primaryAction(status, data) };
    case "retry":
      if (!acknowledged) return { kind: "explain", text: "请先勾选计费知悉，再重新生成。" };
      return { kind: "arm", action: "retry" };
    case "defaults":
      if (data.intent === null) return { kind: "explain", text: "还没有 intent_draft 草案，先重新生成一轮。" };
      return { kind: "arm", action: "defaults" };
    case "abandon":
      return { kind: "arm", action: "abandon" };
  }
}

/** The round asked for anew after a failed one: the round on show. */
export function retryRound(data: Pick<ClarifyData, "round">): number {
  return Math.min(data.round + 1, MAX_ROUNDS);
}

/** The round recorded when the user converges: the round on show, or the last submitted one when nothing was asked. */
export function convergedRound(data: Pick<ClarifyData, "round" | "questions">): number {
  return Math.max(data.questions.length === 0 ? data.round : data.round + 1, 1);
}

/** The round recorded when the draft's defaults are adopted: the last submitted one, at least 1. */
export function defaultsRound(data: Pick<ClarifyData, "round">): number {
  return Math.max(data.round, 1);
}

import { useState } from "react";
import { twoClickProps, type TwoClickButtonProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm, type Arm } from "../../widgets/useTwoClickConfirm";
import { cardCode } from "../definition";
import type { CardProps } from "../types";
import { finaliseAnswers } from "./answers";
import {
  clarifyButtons,
  clickOf,
  convergedRound,
  defaultsRound,
  retryRound,
  type ClarifyAction,
  type ClarifyButton,
} from "./buttons";
import { abandonClarification, confirmClarification, generateRound, recordRound, type ConfirmMode } from "./flow";
import type { ClarifyData } from "./model";

/** What a `TwoClickButton` of the card needs besides its classes. */
export type ClarifyButtonProps = Omit<TwoClickButtonProps, "className" | "armedClassName" | "title">;

export interface ClarifyControls {
  readonly button: (button: ClarifyButton) => ClarifyButtonProps;
  readonly acknowledged: boolean;
  readonly setAcknowledged: (ticked: boolean) => void;
}

/** The card's buttons: the pure rules of `buttons.ts`, the two-click arming, and the flow they start. */
export function useClarifyButtons(props: CardProps, data: ClarifyData): ClarifyControls {
  const { project, card, update, toast, refreshBalance } = props;
  // Part of the view, not of the card: ticked whenever the card is shown anew.
  const [acknowledged, setAcknowledged] = useState(true);
  const [arm, armedKey] = useTwoClickConfirm();

  const generate = (round: number, answers: ClarifyData["answers"], skipped: readonly string[]) =>
    void generateRound({
      question: project.question,
      cardId: card.id,
      round,
      previous: data.questions,
      answers,
      skipped,
      update,
      toast,
      refreshBalance,
    });

  const confirm = (round: number, mode: ConfirmMode) => {
    update(confirmClarification(card.id, round, finaliseAnswers(data.questions, data.answers, data.skipped), mode));
    const next = `接下来选库（${cardCode("db_candidates")}）`;
    toast("ok", mode === "defaults" ? `已按 AI 默认假设收敛，${next}` : `澄清完成，${next}`);
  };

  const run = (action: ClarifyAction) => {
    switch (action) {
      case "retry":
        generate(retryRound(data), data.answers, data.skipped);
        return;
      case "converge":
        confirm(convergedRound(data), "answers");
        return;
      case "submit": {
        const final = finaliseAnswers(data.questions, data.answers, data.skipped);
        update(recordRound(card.id, data.round + 1, final));
        generate(data.round + 2, final.answers, final.skipped);
        return;
      }
      case "defaults":
        confirm(defaultsRound(data), "defaults");
        return;
      case "abandon":
        update(abandonClarification(card.id));
        toast("info", "已放弃本次澄清。");
    }
  };

  const views = clarifyButtons(card.status, data);
  const button = (name: ClarifyButton): ClarifyButtonProps => {
    const { action, label, armedLabel, disabled } = views[name];
    // A click arms the button only when the card's rules let it; otherwise it may explain why not.
    const armIfAllowed: Arm = (key) => {
      const click = clickOf(name, card.status, data, acknowledged);
      if (click.kind === "explain") toast("info", click.text);
      return click.kind === "arm" && arm(key);
    };
    return { label, armedLabel, disabled, ...twoClickProps(armIfAllowed, armedKey, action, () => run(action)) };
  };

  return { button, acknowledged, setAcknowledged };
}

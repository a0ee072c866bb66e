import { useState } from "react";
import { chatCompletion } from "../../api/ai";
import { errorText } from "../../api/errors";
import { isoNow, patchCard } from "../../projects/model";
import { addCharge, withLatestCard } from "../shared/cardOps";
import { MODEL_ALIAS, complianceTier, modelFor } from "../shared/compliance";
import { sendWithBudget } from "../shared/contextBudget";
import { isBalanceShort } from "../shared/cost";
import { useCostEstimate } from "../shared/hooks";
import { useWorkHere, workHere } from "../shared/runningHere";
import type { CardProps } from "../types";
import {
  INTERPRETER_AGENT,
  INTERPRETER_PROMPT,
  INTERPRETER_PROTECTED_KEYS,
  INTERPRETER_RESERVE,
  interpretationEntry,
  interpretationPayload,
  interpretationsOf,
} from "./interpretation";
import type { RunResult } from "./rules";

// The run being read, kept in the page so that the card shown again while its paid reading runs waits for it.
const INTERPRETING = workHere<string>("results interpretation");

/** One AI interpretation at a time per card, stored per run. */
export function useInterpretation({ project, card, update, toast, refreshBalance, balance }: CardProps) {
  const [consent, setConsent] = useState(false);
  const running = useWorkHere(INTERPRETING, card.id) ?? null;
  const estimate = useCostEstimate(INTERPRETER_AGENT);
  const short = isBalanceShort(balance?.amount, estimate.est);

  const interpret = async (result: RunResult) => {
    const model = modelFor(INTERPRETER_AGENT, MODEL_ALIAS);
    const tier = complianceTier(project);
    const asking = INTERPRETING.begin(card.id, result.run_id);
    try {
      const run = await sendWithBudget({
        tier,
        payload: interpretationPayload(result),
        reserve: INTERPRETER_RESERVE,
        protect: INTERPRETER_PROTECTED_KEYS,
        send: (payload) =>
          chatCompletion(
            INTERPRETER_AGENT,
            model,
            [
              { role: "system", content: INTERPRETER_PROMPT },
              { role: "user", content: JSON.stringify(payload) },
            ],
            { compliance: tier },
          ),
      });
      const answer = run.result;
      const entry = interpretationEntry(
        { text: answer.text, charged: answer.chargedCny, requestId: answer.requestId, usageId: answer.ledgerId },
        model,
        run.note,
        isoNow(),
      );
      const store = withLatestCard(card.id, (current, latest) =>
        patchCard(card.id, { data: { interpretations: { ...interpretationsOf(current.data), [result.run_id]: entry } } })(latest),
      );
      update((latest) => store(addCharge(latest, card.id, answer.chargedCny)));
      if (answer.text.trim() === "") toast("err", "解读没有正文返回，可重试");
      else toast("ok", "AI 解读完成");
      refreshBalance();
    } catch (failure) {
      toast("err", `AI 解读失败：${errorText(failure)}`);
    } finally {
      asking.end();
      setConsent(false);
    }
  };

  return { consent, setConsent, running, short, interpret };
}

export type Interpretation = ReturnType<typeof useInterpretation>;

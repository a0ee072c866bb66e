import { useState } from "react";
import { proposeMethods } from "../../api/ai";
import { RequestError, errorText } from "../../api/errors";
import { makeIdempotencyKey } from "../../api/platform";
import { patchCard } from "../../projects/model";
import { asObject, textOrNull } from "../../values";
import { formatCny } from "../../widgets/format";
import { addCharge, withLatestCard } from "../shared/cardOps";
import { complianceTier } from "../shared/compliance";
import { sendWithBudget, toErrorRecord } from "../shared/contextBudget";
import { isBalanceShort } from "../shared/cost";
import { useCostEstimate } from "../shared/hooks";
import { workHere } from "../shared/runningHere";
import type { CardProps } from "../types";
import { readMethodCard } from "./card";
import {
  PROPOSAL_KEY_PREFIX,
  PROPOSAL_PROTECTED_KEYS,
  PROPOSAL_RESERVE,
  applyProposal,
  parseMethodProposal,
  proposalGoal,
  proposalKeyFor,
  proposalPayload,
  readCharge,
} from "./proposal";
import type { MethodSelect } from "./useMethodSelect";

const PROPOSAL_AGENT = "method_selector";

/** Kept in the page, so that the card shown again while its paid proposal runs waits for it. */
export const PROPOSING = workHere("method proposal");

/** Asking the platform's method selector for a proposal and pre-filling the card with it. */
export function useMethodProposal({ project, card, update, toast, refreshBalance, balance }: CardProps, select: MethodSelect) {
  const [consent, setConsent] = useState(false);
  const estimate = useCostEstimate(PROPOSAL_AGENT);
  const short = isBalanceShort(balance?.amount, estimate.est);
  const { state, edit } = select;

  const propose = async () => {
    const candidates = state.candidates;
    if (candidates === null) return;
    const freshKey = () => makeIdempotencyKey(PROPOSAL_KEY_PREFIX);
    let key = proposalKeyFor(state.proposalKey, state.proposal !== null, state.proposalError, freshKey);
    edit({ proposal_key: key, proposal_error: null });
    const asking = PROPOSING.begin(card.id, true);
    const tier = complianceTier(project);
    const goal = proposalGoal({
      question: project.question,
      projectName: project.name,
      taskTypes: candidates.task_types,
      roles: state.roles,
      extend: state.mode === "extend",
    });
    try {
      const run = await sendWithBudget({
        tier,
        payload: proposalPayload(goal, state.nRows, state.columns, candidates, tier),
        reserve: PROPOSAL_RESERVE,
        protect: PROPOSAL_PROTECTED_KEYS,
        send: (payload, attempt) => {
          if (attempt === 1) {
            key = freshKey();
            edit({ proposal_key: key });
          }
          return proposeMethods({ ...payload, idempotency_key: key });
        },
      });
      const answer = asObject(run.result) ?? {};
      const proposal = parseMethodProposal(answer.proposal);
      update(
        withLatestCard(card.id, (current, latest) => {
          const now = readMethodCard(current.data);
          const outcome = applyProposal(proposal, now.candidates?.families ?? [], now.columns, now);
          return patchCard(card.id, {
            status: "awaiting_user",
            data: {
              proposal,
              proposal_request_id: textOrNull(answer.ai_request_id),
              usage_ledger_id: textOrNull(answer.usage_ledger_id),
              proposal_context_note: run.note,
              proposal_error: null,
              ...outcome,
              summary: `AI 提案 ${proposal.analyses.length} 项 · 待确认`,
            },
          })(addCharge(latest, card.id, readCharge(answer.quillmoor_billing)));
        }),
      );
      toast("ok", "AI 提案已返回");
      refreshBalance();
    } catch (error) {
      const detail = error instanceof RequestError ? asObject(error.detail) : null;
      const charge = readCharge(detail);
      const usage = textOrNull(detail?.usage_ledger_id);
      const request = textOrNull(detail?.ai_request_id);
      update((latest) =>
        patchCard(card.id, {
          data: {
            proposal_error: toErrorRecord(error),
            ...(usage === null ? {} : { usage_ledger_id: usage }),
            ...(request === null ? {} : { proposal_request_id: request }),
          },
        })(addCharge(latest, card.id, charge)),
      );
      const charged = charge !== null && charge > 0;
      toast("err", `AI 提案失败：${errorText(error)}${charged ? ` · 上游已计费 ${formatCny(charge)}` : ""}`);
      if (charged) refreshBalance();
    } finally {
      asking.end();
      setConsent(false);
    }
  };

  return { consent, setConsent, estimate: estimate.est, short, propose };
}

export type MethodProposalState = ReturnType<typeof useMethodProposal>;

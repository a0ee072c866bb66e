import { TOPUP_PAGE_URL } from "../../api/topup";
import { OpenExternal } from "../../runtime/config";
import { AiWait } from "../../widgets/AiWait";
import { BusyChip } from "../../widgets/BusyChip";
import { ErrorBox } from "../../widgets/ErrorBox";
import { formatCny } from "../../widgets/format";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import type { Arm } from "../../widgets/useTwoClickConfirm";
import { useSecondsCounter } from "../../widgets/useSecondsCounter";
import { AiConsentRow } from "../shared/AiConsentRow";
import type { MethodCard } from "./card";
import type { MethodProposal } from "./proposal";
import type { MethodProposalState } from "./useMethodProposal";

export interface ProposalPanelProps {
  readonly state: MethodCard;
  readonly ai: MethodProposalState;
  readonly proposing: boolean;
  readonly idle: boolean;
  readonly confirmed: boolean;
  readonly controlled: boolean;
  readonly balance: number | null;
  readonly arm: Arm;
  readonly armedKey: string | null;
}

function ProposalView({ proposal, state }: { readonly proposal: MethodProposal; readonly state: MethodCard }) {
  const excluded = proposal.excluded.map((item) => (item.family === "" ? item.reason_zh : `${item.family}：${item.reason_zh}`));
  return (
    <>
      {proposal.analyses.map((analysis) => (
        <div key={analysis.analysis_id} className="qa">
          <div className="q">
            <span className={analysis.priority === "primary" ? "tagm acc" : "tagm"}>{analysis.priority}</span> {analysis.family} ·{" "}
            <code>{analysis.job_type}</code> · {analysis.model_ids.map((id) => <code key={id}>{id} </code>)}
          </div>
          {analysis.rationale_zh !== "" && <div className="why">{analysis.rationale_zh}</div>}
          {analysis.expected_outputs_zh.length > 0 && <div className="why">预期产出：{analysis.expected_outputs_zh.join(" · ")}</div>}
          {analysis.blockers_zh.length > 0 && <div className="why bad">阻断：{analysis.blockers_zh.join("；")}</div>}
        </div>
      ))}
      {excluded.length > 0 && <div className="note">未纳入：{excluded.join("；")}</div>}
      {proposal.questions.length > 0 && <div className="note">待你回答：{proposal.questions.join("；")}</div>}
      <div className="note">
        <code>ai_request_id={state.proposalRequestId ?? "—"}</code> · <code>usage_ledger_id={state.usageLedgerId ?? "—"}</code> ·
        提案已用于预勾家族 / 模型，可再手改。
      </div>
    </>
  );
}

function ProposalError({ code, message }: { readonly code: string; readonly message: string }) {
  if (code === "token_balance_insufficient") {
    return (
      <div className="flash warn">
        <b>402 token_balance_insufficient</b>
        <br />
        余额不足，充值后继续；本次不扣费。也可不用 AI 提案，直接按候选手选。{" "}
        <a
          href={TOPUP_PAGE_URL}
          onClick={(event) => {
            event.preventDefault();
            void OpenExternal(TOPUP_PAGE_URL);
          }}
        >
          去充值
        </a>
      </div>
    );
  }
  if (code === "request_in_progress" || code === "idempotency_conflict") {
    return (
      <div className="flash warn">
        409 <b>{code}</b>
        <br />
        上一次提案仍在处理或键冲突；稍后重试会以同一 <code>idempotency_key</code> 重放，不重复扣费。
      </div>
    );
  }
  return <ErrorBox text={`${message}（${code}）`} />;
}

/** The AI proposal section of the method selection card. */
export function ProposalPanel({ state, ai, proposing, idle, confirmed, controlled, balance, arm, armedKey }: ProposalPanelProps) {
  const seconds = useSecondsCounter(proposing);
  const enabled = !confirmed && idle && state.candidates !== null && ai.consent && !ai.short;
  return (
    <section className="proposal">
      <h4>AI 提案 · method_selector</h4>
      {state.proposal !== null && <ProposalView proposal={state.proposal} state={state} />}
      {state.proposalNote !== null && (
        <div className="note" data-testid="context-trim-note">
          🔒 {state.proposalNote}
        </div>
      )}
      {state.proposalError !== null && <ProposalError {...state.proposalError} />}
      {proposing && (
        <>
          <BusyChip label="method_selector 正在提案（专用幂等端点，可能需要一两分钟）…" />
          <AiWait seconds={seconds} />
        </>
      )}
      {!confirmed && (
        <AiConsentRow
          consent={ai.consent}
          onConsent={ai.setConsent}
          consentLocked={!idle}
          declaration={
            <>
              我知悉「让 AI 提案」按实际用量计费且不退；只送 schema 摘要（列名 / dtype / 缺失 / 唯一值数），不送任何单元格值。
              {controlled && "受控档位：prompt 限 16 KB，超出时先截 goal、再缩列清单，自动裁剪并注明。"}
            </>
          }
          action={
            <TwoClickButton
              {...twoClickProps(arm, armedKey, "propose", () => void ai.propose())}
              className={enabled ? "btn sm pri" : "btn sm pri dis"}
              disabled={!enabled}
              label={state.proposal === null ? "让 AI 提案" : "重新提案"}
              armedLabel="再次点击确认发起提案"
            />
          }
          note={
            ai.short && (
              <span className="note">
                余额 {formatCny(balance)} &lt; 预估 {formatCny(ai.estimate)} × 1.2，充值后继续。
              </span>
            )
          }
          aside={<code className="note">POST /research/desktop/ai/method-proposal</code>}
        />
      )}
    </section>
  );
}

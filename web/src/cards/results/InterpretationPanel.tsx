import { BusyChip } from "../../widgets/BusyChip";
import { formatCny } from "../../widgets/format";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import type { Arm } from "../../widgets/useTwoClickConfirm";
import { AiConsentRow } from "../shared/AiConsentRow";
import type { StoredInterpretation } from "./interpretation";
import type { RunResult } from "./rules";
import type { Interpretation } from "./useInterpretation";

export interface InterpretationPanelProps {
  readonly result: RunResult;
  readonly entry: StoredInterpretation | undefined;
  readonly count: number;
  readonly shown: number;
  readonly ai: Interpretation;
  readonly confirmed: boolean;
  readonly controlled: boolean;
  readonly balance: number | null;
  readonly arm: Arm;
  readonly armedKey: string | null;
}

/** The AI reading of the chosen run, and the panel that asks for one. */
export function InterpretationPanel({ result, entry, count, shown, ai, confirmed, controlled, balance, arm, armedKey }: InterpretationPanelProps) {
  const busy = ai.running !== null;
  const enabled = ai.consent && !busy && !ai.short;
  return (
    <section className="interpretation">
      <h4>AI 解读 · result_interpreter</h4>
      {entry !== undefined && (
        <div className="qa">
          <div className="q">
            <span className="tagm acc">AI 生成</span> {result.family} · {result.model_id}
          </div>
          <div className="interp-text">{entry.text}</div>
          <div className="why">
            {entry.model}
            {entry.agent_call_id !== null && ` · request_id ${entry.agent_call_id}`} · 报告中标注「AI 生成」
          </div>
          {entry.context_note !== null && (
            <div className="why" data-testid="context-trim-note">
              🔒 {entry.context_note}
            </div>
          )}
        </div>
      )}
      {ai.running === result.run_id && <BusyChip label="result_interpreter 正在解读…" />}
      {!confirmed && (
        <AiConsentRow
          consent={ai.consent}
          onConsent={ai.setConsent}
          consentLocked={busy}
          declaration={
            <>
              我知悉「AI 解读」按实际用量计费且不退；只送指标表 / 系数表等聚合摘要，不送任何行级数据。
              {controlled && "受控档位：上下文限 16 KB，超出时按「最大的表先缩」自动裁剪，样本值一律不送。"}
            </>
          }
          action={
            <TwoClickButton
              {...twoClickProps(arm, armedKey, `ai-${result.run_id}`, () => void ai.interpret(result))}
              className={enabled ? "btn sm pri" : "btn sm pri dis"}
              disabled={!enabled}
              label={entry === undefined ? "AI 解读" : "重新解读"}
              armedLabel="再次点击确认解读"
            />
          }
          note={ai.short && <span className="note">余额 {formatCny(balance)} &lt; 预估 × 1.2，充值后继续。</span>}
          aside={
            <span className="note">
              已解读 {count} / {shown} 个 run
            </span>
          }
        />
      )}
    </section>
  );
}

import { joinClauses } from "./interpretation";
import type { DescribeControls } from "./useDescribe";

/** The optional AI reading of the result: the button, or the reading itself. */
export function InterpretationPanel({ controls }: { readonly controls: DescribeControls }) {
  const { interpretation, paid } = controls;
  // A reading of an earlier run stays on show; the current result can be read anew.
  const reading = interpretation?.reading ?? null;
  return (
    <>
      <h4>AI 解读 · ai_summary（可选）</h4>
      {(interpretation === null || !interpretation.current) && (
        <div className="flex tight">
          <button
            type="button"
            className="btn sm"
            disabled={!paid || controls.aiBusy || controls.running || !controls.priceReady}
            title={paid ? "输入 = table1 + warnings + 相关 top，不含行级数据" : "免费路径不调用 AI"}
            onClick={controls.interpret}
          >
            {controls.aiBusy ? "AI 解读中…" : "AI 解读"}
          </button>
          {!paid && <span className="note">免费路径：AI 解读不可用</span>}
        </div>
      )}
      {reading !== null && (
        <div className="flash" data-testid="describe-interpretation">
          <b>{reading.headline_zh}</b>
          {interpretation?.current === false && <span className="tagm">基于上一次结果</span>}
          {reading.findings.map((finding, index) => (
            <div key={index}>
              · {finding.statement_zh} <span className="tagm">{finding.strength === "" ? "—" : finding.strength}</span>
            </div>
          ))}
          {reading.limitations_zh.length > 0 && (
            <div>
              <b>局限</b>：{joinClauses(reading.limitations_zh)}
            </div>
          )}
          {reading.next_steps_zh.length > 0 && (
            <div>
              <b>下一步</b>：{joinClauses(reading.next_steps_zh)}
            </div>
          )}
          {reading.unparsed === true && <div className="dim">（回复未按 JSON 返回，按原文展示）</div>}
        </div>
      )}
    </>
  );
}

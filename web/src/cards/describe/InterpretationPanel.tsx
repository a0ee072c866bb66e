import type { DescribeControls } from "./useDescribe";

/** The optional AI reading of the result: the button, or the reading itself. */
export function InterpretationPanel({ controls }: { readonly controls: DescribeControls }) {
  const { interpretation, paid } = controls;
  return (
    <>
      <h4>AI 解读 · ai_summary（可选）</h4>
      {interpretation === null ? (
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
      ) : (
        <div className="flash" data-testid="describe-interpretation">
          <b>{interpretation.headline_zh}</b>
          {interpretation.findings.map((finding, index) => (
            <div key={index}>
              · {finding.statement_zh} <span className="tagm">{finding.strength === "" ? "—" : finding.strength}</span>
            </div>
          ))}
          {interpretation.limitations_zh.length > 0 && (
            <div>
              <b>局限</b>：{interpretation.limitations_zh.join("；")}
            </div>
          )}
          {interpretation.next_steps_zh.length > 0 && (
            <div>
              <b>下一步</b>：{interpretation.next_steps_zh.join("；")}
            </div>
          )}
          {interpretation.unparsed === true && <div className="dim">（回复未按 JSON 返回，按原文展示）</div>}
        </div>
      )}
    </>
  );
}

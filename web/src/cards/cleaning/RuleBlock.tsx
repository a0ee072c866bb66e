import { useState } from "react";
import { RISK_TAGS, canToggle, formatRulePct, paramsText, parseParamsText, ruleDetailLine, type CleaningRule } from "./rules";

export interface RuleBlockProps {
  readonly rule: CleaningRule;
  /** Detection or execution is running. */
  readonly locked: boolean;
  readonly editing: boolean;
  readonly onToggle: (enabled: boolean) => void;
  readonly onEdit: (editing: boolean) => void;
  readonly onParams: (params: Readonly<Record<string, unknown>>) => void;
}

/** One detector rule: its switch, tags, scope, rationale and parameter editor. */
export function RuleBlock({ rule, locked, editing, onToggle, onEdit, onParams }: RuleBlockProps) {
  const risk = RISK_TAGS[rule.risk];
  return (
    <div className="panelbox rule" data-rule={rule.rule_id}>
      <div className="flex tight">
        <label className="ck">
          <input
            type="checkbox"
            aria-label={`启用 ${rule.rule_id}`}
            checked={rule.enabled}
            disabled={locked || !canToggle(rule)}
            onChange={(event) => onToggle(event.target.checked)}
          />
          <b className="mono">{rule.rule_id}</b>
        </label>
        <span className="tagm acc">{rule.action}</span>
        <span className={`tagm ${risk.style}`}>{risk.text}</span>
        {rule.default_on && <span className="tagm inc">推荐</span>}
        <span className="grow" />
        <span className="dim">
          {rule.affected_rows_est} 行 · {formatRulePct(rule.affected_pct)}
        </span>
      </div>
      <div className="dim mono scope">{ruleDetailLine(rule)}</div>
      {rule.rationale !== "" && <div className="note">{rule.rationale}</div>}
      <div>
        <button type="button" className="minibtn" disabled={locked} onClick={() => onEdit(!editing)}>
          {editing ? "收起" : "改参"}
        </button>
      </div>
      {editing && <ParamsEditor rule={rule} onParams={onParams} />}
    </div>
  );
}

function ParamsEditor({ rule, onParams }: Pick<RuleBlockProps, "rule" | "onParams">) {
  const [text, setText] = useState(() => paramsText(rule));
  const [error, setError] = useState<string | null>(null);
  const apply = () => {
    const parsed = parseParamsText(text);
    if (parsed.ok) onParams(parsed.params);
    else setError(parsed.error);
  };
  return (
    <div className="params-editor">
      <textarea
        className="ta mono"
        rows={4}
        spellCheck={false}
        aria-label={`${rule.rule_id} params`}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      {error !== null && <div className="note bad">{error}</div>}
      <div className="flex tight">
        <button type="button" className="minibtn" onClick={apply}>
          应用 params
        </button>
        <span className="note">params_overrides 写入决策行</span>
      </div>
    </div>
  );
}

import { useState } from "react";
import { ProgressBar } from "../../widgets/ProgressBar";
import { formatPercent } from "../shared/text";
import { isAvailable, missingEntries, rateBar, shownEntries, type ImputationOption, type MissingSummaryEntry } from "./catalogue";

export interface MissingListProps {
  readonly summary: readonly MissingSummaryEntry[];
  readonly options: readonly ImputationOption[];
  readonly overrides: Readonly<Record<string, string>>;
  readonly disabled: boolean;
  readonly onOverride: (column: string, methodId: string) => void;
}

/** The columns with missing values, each with its rate, mechanism hint and own method. */
export function MissingList({ summary, options, overrides, disabled, onOverride }: MissingListProps) {
  const [showAll, setShowAll] = useState(false);
  const missing = missingEntries(summary).length;
  const available = options.filter(isAvailable);
  return (
    <>
      <h4>
        MISSING_SUMMARY · {missing} 列有缺失
        {summary.length !== missing && `（引擎共报告 ${summary.length} 列）`}
      </h4>
      {missing === 0 && <div className="note">无缺失值：系统自动记录 IM00 并进入 C08。</div>}
      {shownEntries(summary, showAll).map((entry) => {
        const bar = rateBar(entry.rate);
        return (
          <div key={entry.col} className="missing-entry" data-testid="missing-entry">
            <div className="missing-head">
              <b className="mono">{entry.col}</b>
              <span className="num">{formatPercent(entry.rate)}</span>
              <span className="dim missing-hint">{entry.mechanism_hint !== "" && `mechanism_hint：${entry.mechanism_hint}`}</span>
              <select
                className="select select-sm"
                aria-label={`${entry.col} 的插补方法`}
                value={overrides[entry.col] ?? ""}
                disabled={disabled}
                onChange={(event) => onOverride(entry.col, event.target.value)}
              >
                <option value="">按主方法</option>
                {available.map((option) => (
                  <option key={option.method_id} value={option.method_id}>
                    {option.method_id} {option.label_zh}
                  </option>
                ))}
              </select>
            </div>
            <ProgressBar percent={bar.width} tone={bar.warn ? "warn" : undefined} label={`${entry.col} 缺失率`} />
          </div>
        );
      })}
      {summary.length > missing && (
        <button type="button" className="minibtn" onClick={() => setShowAll(!showAll)}>
          {showAll ? "只看有缺失的列" : `显示全部 ${summary.length} 列`}
        </button>
      )}
    </>
  );
}

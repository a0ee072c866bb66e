import { memo, useMemo, useState, type ReactNode } from "react";
import { ProgressBar } from "../../widgets/ProgressBar";
import { useStableHandler } from "../../widgets/useStableHandler";
import { formatPercent } from "../shared/text";
import { isAvailable, missingEntries, rateBar, shownEntries, type ImputationOption, type MissingSummaryEntry } from "./catalogue";

export interface MissingListProps {
  readonly summary: readonly MissingSummaryEntry[];
  readonly options: readonly ImputationOption[];
  readonly overrides: Readonly<Record<string, string>>;
  readonly disabled: boolean;
  readonly onOverride: (column: string, methodId: string) => void;
}

interface MissingRowProps {
  readonly entry: MissingSummaryEntry;
  /** The column's own method, "" for the main one. */
  readonly override: string;
  /** The select's options, made once for every row. */
  readonly choices: ReactNode;
  readonly disabled: boolean;
  readonly onOverride: (column: string, methodId: string) => void;
}

/**
 * True when a row would show the same: the entry is compared by value, since
 * the summary is read afresh from the card data at every change.
 */
function sameRow(a: MissingRowProps, b: MissingRowProps): boolean {
  return (
    a.override === b.override &&
    a.choices === b.choices &&
    a.disabled === b.disabled &&
    a.onOverride === b.onOverride &&
    a.entry.col === b.entry.col &&
    a.entry.rate === b.entry.rate &&
    a.entry.mechanism_hint === b.entry.mechanism_hint
  );
}

/** One column: its rate, hint and own method. A wide dataset has hundreds, so a row renders again only when what it shows changes. */
const MissingRow = memo(function MissingRow({ entry, override, choices, disabled, onOverride }: MissingRowProps) {
  const bar = rateBar(entry.rate);
  return (
    <div className="missing-entry" data-testid="missing-entry">
      <div className="missing-head">
        <b className="mono">{entry.col}</b>
        <span className="num">{formatPercent(entry.rate)}</span>
        <span className="dim missing-hint">{entry.mechanism_hint !== "" && `mechanism_hint：${entry.mechanism_hint}`}</span>
        <select
          className="select select-sm"
          aria-label={`${entry.col} 的插补方法`}
          value={override}
          disabled={disabled}
          onChange={(event) => onOverride(entry.col, event.target.value)}
        >
          {choices}
        </select>
      </div>
      <ProgressBar percent={bar.width} tone={bar.warn ? "warn" : undefined} label={`${entry.col} 缺失率`} />
    </div>
  );
}, sameRow);

function methodChoices(offered: readonly (readonly [string, string])[]): ReactNode {
  return (
    <>
      <option value="">按主方法</option>
      {offered.map(([id, label]) => (
        <option key={id} value={id}>
          {label}
        </option>
      ))}
    </>
  );
}

/** The columns with missing values, each with its rate, mechanism hint and own method. */
export function MissingList({ summary, options, overrides, disabled, onOverride }: MissingListProps) {
  const [showAll, setShowAll] = useState(false);
  const missing = useMemo(() => missingEntries(summary).length, [summary]);
  const shown = useMemo(() => shownEntries(summary, showAll), [summary, showAll]);
  // The options of every row's select, made again only when what they offer changes.
  const offered = JSON.stringify(options.filter(isAvailable).map((option) => [option.method_id, `${option.method_id} ${option.label_zh}`]));
  const choices = useMemo(() => methodChoices(JSON.parse(offered) as [string, string][]), [offered]);
  const override = useStableHandler(onOverride);
  return (
    <>
      <h4>
        MISSING_SUMMARY · {missing} 列有缺失
        {summary.length !== missing && `（引擎共报告 ${summary.length} 列）`}
      </h4>
      {missing === 0 && <div className="note">无缺失值：系统自动记录 IM00 并进入 C08。</div>}
      {shown.map((entry) => (
        <MissingRow
          key={entry.col}
          entry={entry}
          override={overrides[entry.col] ?? ""}
          choices={choices}
          disabled={disabled}
          onOverride={override}
        />
      ))}
      {summary.length > missing && (
        <button type="button" className="minibtn" onClick={() => setShowAll(!showAll)}>
          {showAll ? "只看有缺失的列" : `显示全部 ${summary.length} 列`}
        </button>
      )}
    </>
  );
}

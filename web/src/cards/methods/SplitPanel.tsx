import { useState } from "react";
import { acceptSeed, acceptTestSize, splitShares, type RunSplit } from "./rules";

export interface SplitPanelProps {
  readonly split: RunSplit;
  readonly target: string | null;
  readonly locked: boolean;
  readonly onChange: (split: RunSplit) => void;
}

/** The hold-out split: a test size strictly inside (0, 1), an integer seed, stratification. */
export function SplitPanel({ split, target, locked, onChange }: SplitPanelProps) {
  // The field keeps what is typed; only an accepted value reaches the card.
  const [sizeText, setSizeText] = useState<string | null>(null);
  const [train, test] = splitShares(split);
  return (
    <div className="split">
      <div className="role-grid">
        <div className="field">
          <label>strategy</label>
          <span className="val">holdout</span>
        </div>
        <div className="field">
          <label htmlFor="split-size">test_size</label>
          <input
            id="split-size"
            className="input"
            inputMode="decimal"
            value={sizeText ?? String(split.test_size)}
            disabled={locked}
            onChange={(event) => {
              setSizeText(event.target.value);
              const next = acceptTestSize(split, event.target.value);
              if (next !== split) onChange(next);
            }}
            onBlur={() => setSizeText(null)}
          />
        </div>
        <div className="field">
          <label htmlFor="split-seed">seed</label>
          <input
            id="split-seed"
            className="input"
            type="number"
            value={split.seed}
            disabled={locked}
            onChange={(event) => onChange(acceptSeed(split, event.target.value))}
          />
        </div>
      </div>
      <label className="ck">
        <input type="checkbox" checked={split.stratified} disabled={locked} onChange={(event) => onChange({ ...split, stratified: event.target.checked })} />
        按 {target ?? "target"} 分层
      </label>
      <div className="note">
        {train} / {test} 划分；<code>external_split=false</code>，无外部验证集不做三切分（报告固定句披露）。
      </div>
    </div>
  );
}

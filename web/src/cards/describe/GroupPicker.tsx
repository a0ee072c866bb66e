import { useState } from "react";
import type { ColumnProfile } from "../shared/columns";
import { choiceLabel, groupingChoices } from "./run";

export interface GroupPickerProps {
  readonly columns: readonly ColumnProfile[];
  /** The grouping the picker opens with; null for none. */
  readonly initial: string | null;
  readonly running: boolean;
  readonly onRun: (grouping: string | null) => void;
  readonly onClose: () => void;
}

/** Chooses another grouping and runs the description with it. */
export function GroupPicker({ columns, initial, running, onRun, onClose }: GroupPickerProps) {
  const [value, setValue] = useState(initial ?? "");
  return (
    <div className="panelbox" data-testid="group-picker">
      <div className="flex tight">
        <label className="ttl" htmlFor="describe-group-by">
          group_by
        </label>
        <select id="describe-group-by" className="select" value={value} onChange={(event) => setValue(event.target.value)}>
          <option value="">不分组</option>
          {groupingChoices(columns).map((column) => (
            <option key={column.name} value={column.name}>
              {choiceLabel(column)}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="btn pri sm"
          disabled={running}
          onClick={() => {
            onClose();
            onRun(value === "" ? null : value);
          }}
        >
          重跑
        </button>
        <button type="button" className="btn sm" onClick={onClose}>
          取消
        </button>
      </div>
      <div className="note">默认 group_by = is_target_candidate 的列；只列出 2–10 个水平的类别/布尔/整数列。</div>
    </div>
  );
}

import { memo, useMemo, type ReactNode } from "react";
import { formatCount } from "../shared/text";
import type { EngineColumn, RoleKey } from "./rules";

// The inputs of the roles panel that a wide dataset makes long: they are made
// once per column list and render again only when what they show changes.

const columnLine = (column: EngineColumn) =>
  `${column.is_target_candidate ? "★" : ""}${column.name} · ${column.dtype} · 缺失 ${formatCount(column.n_missing)} · 唯一 ${formatCount(column.n_unique)}`;

const columnOptions = (columns: readonly EngineColumn[], label: (column: EngineColumn) => string): ReactNode =>
  columns.map((column) => (
    <option key={column.name} value={column.name}>
      {label(column)}
    </option>
  ));

/**
 * The options of the role selects, made once per column list: a wide dataset
 * gives each select hundreds, which must not be made again at every change.
 */
export function useRoleChoices(columns: readonly EngineColumn[]) {
  return useMemo(() => {
    const notId = columns.filter((column) => column.role !== "id");
    return {
      target: columnOptions([...columns.filter((c) => c.is_target_candidate), ...columns.filter((c) => !c.is_target_candidate)], columnLine),
      group: columnOptions(columns, (column) => column.name),
      other: columnOptions(notId, (column) => column.name),
    };
  }, [columns]);
}

/** A role's select: a wide dataset gives it hundreds of options, so it renders again only when its own value changes. */
export const RoleSelect = memo(function RoleSelect({ role, value, empty, choices, disabled, onChoose }: {
  readonly role: RoleKey;
  readonly value: string | null;
  readonly empty: string;
  readonly choices: ReactNode;
  readonly disabled: boolean;
  readonly onChoose: (role: RoleKey, column: string | null) => void;
}) {
  return (
    <select
      id={`role-${role}`}
      className="select"
      value={value ?? ""}
      disabled={disabled}
      onChange={(event) => onChoose(role, event.target.value === "" ? null : event.target.value)}
    >
      <option value="">{empty}</option>
      {choices}
    </select>
  );
});

interface ChipsProps {
  readonly features: readonly string[];
  readonly locked: boolean;
  readonly onRemove: (name: string) => void;
}

/** A feature's chip, which removes it. */
const FeatureChip = memo(function FeatureChip({ name, locked, onRemove }: { readonly name: string } & Omit<ChipsProps, "features">) {
  return (
    <button type="button" className="opt on" title="移除" disabled={locked} onClick={() => onRemove(name)}>
      {name} ×
    </button>
  );
});

/** One chip per feature; a chip renders again only when it is locked or unlocked. */
export function FeatureChips({ features, locked, onRemove }: ChipsProps) {
  return (
    <div className="opts">
      {features.map((name) => (
        <FeatureChip key={name} name={name} locked={locked} onRemove={onRemove} />
      ))}
    </div>
  );
}

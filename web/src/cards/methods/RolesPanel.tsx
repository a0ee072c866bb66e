import { useMemo, useState } from "react";
import { useStableHandler } from "../../widgets/useStableHandler";
import {
  COLUMN_ROLE_NAMES,
  DESIGN_ROLES,
  SELECT_ROLES,
  addFeature,
  featureChoices,
  removeFeature,
  setRole,
  type ColumnRoles,
  type EngineColumn,
  type RoleKey,
} from "./rules";
import { FeatureChips, RoleSelect, useRoleChoices } from "./RoleInputs";

export interface RolesPanelProps {
  readonly roles: ColumnRoles;
  readonly columns: readonly EngineColumn[];
  readonly supervised: boolean;
  readonly locked: boolean;
  readonly onChange: (roles: ColumnRoles) => void;
}

/** Target, features, the locked design columns and the other roles of the dataset's columns. */
export function RolesPanel({ roles, columns, supervised, locked, onChange }: RolesPanelProps) {
  const [adding, setAdding] = useState("");
  const choices = useRoleChoices(columns);
  const addable = useMemo(() => featureChoices(roles, columns), [roles, columns]);
  const chooseRole = useStableHandler((role: RoleKey, column: string | null) => onChange(setRole(roles, role, column)));
  const remove = useStableHandler((name: string) => onChange(removeFeature(roles, name)));
  return (
    <div className="roles">
      <div className="field">
        <label htmlFor="role-target">target{supervised ? " *" : ""}</label>
        <RoleSelect role="target" value={roles.target} empty="—（无监督家族可不选）" choices={choices.target} disabled={locked} onChoose={chooseRole} />
      </div>
      <div className="field">
        <label htmlFor="role-features">features（{roles.features.length}）</label>
        <FeatureChips features={roles.features} locked={locked} onRemove={remove} />
        <select
          id="role-features"
          className="select"
          value={adding}
          disabled={locked || addable.length === 0}
          onChange={(event) => {
            if (event.target.value !== "") onChange(addFeature(roles, event.target.value));
            setAdding("");
          }}
        >
          <option value="">＋ 添加特征…</option>
          {addable.map((column) => (
            <option key={column.name} value={column.name}>
              {column.name} · {column.dtype}
            </option>
          ))}
        </select>
        {roles.features.length === 0 && <div className="note">未指定特征时由引擎按列角色自动选取（target / id / 设计列除外）。</div>}
      </div>
      <div className="kvline">
        <span>weight / psu / strata</span>
        <span className="opts">
          {DESIGN_ROLES.map((role) => (
            <span key={role} className="opt" title={`${role} 来自 survey_design，不可改`}>
              🔒 {roles[role] ?? "—"}
            </span>
          ))}
        </span>
      </div>
      <div className="role-grid">
        {SELECT_ROLES.map((role) => (
          <div key={role} className="field">
            <label htmlFor={`role-${role}`}>{role}</label>
            <RoleSelect
              role={role}
              value={roles[role]}
              empty="—"
              choices={role === "group" ? choices.group : choices.other}
              disabled={locked}
              onChoose={chooseRole}
            />
          </div>
        ))}
      </div>
      <div className="note">
        列角色取自 <code>column_roles</code>（角色枚举：{COLUMN_ROLE_NAMES.join(" / ")}）；target 不入 features。
      </div>
    </div>
  );
}

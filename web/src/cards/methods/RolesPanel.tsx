import { useState } from "react";
import { formatCount } from "../shared/text";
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
} from "./rules";

export interface RolesPanelProps {
  readonly roles: ColumnRoles;
  readonly columns: readonly EngineColumn[];
  readonly supervised: boolean;
  readonly locked: boolean;
  readonly onChange: (roles: ColumnRoles) => void;
}

const columnLine = (column: EngineColumn) =>
  `${column.is_target_candidate ? "★" : ""}${column.name} · ${column.dtype} · 缺失 ${formatCount(column.n_missing)} · 唯一 ${formatCount(column.n_unique)}`;

/** Target, features, the locked design columns and the other roles of the dataset's columns. */
export function RolesPanel({ roles, columns, supervised, locked, onChange }: RolesPanelProps) {
  const [adding, setAdding] = useState("");
  const ordered = [...columns.filter((c) => c.is_target_candidate), ...columns.filter((c) => !c.is_target_candidate)];
  const addable = featureChoices(roles, columns);
  const choose = (value: string) => (value === "" ? null : value);
  return (
    <div className="roles">
      <div className="field">
        <label htmlFor="role-target">target{supervised ? " *" : ""}</label>
        <select
          id="role-target"
          className="select"
          value={roles.target ?? ""}
          disabled={locked}
          onChange={(event) => onChange(setRole(roles, "target", choose(event.target.value)))}
        >
          <option value="">—（无监督家族可不选）</option>
          {ordered.map((column) => (
            <option key={column.name} value={column.name}>
              {columnLine(column)}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label htmlFor="role-features">features（{roles.features.length}）</label>
        <div className="opts">
          {roles.features.map((name) => (
            <button key={name} type="button" className="opt on" title="移除" disabled={locked} onClick={() => onChange(removeFeature(roles, name))}>
              {name} ×
            </button>
          ))}
        </div>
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
            <select
              id={`role-${role}`}
              className="select"
              value={roles[role] ?? ""}
              disabled={locked}
              onChange={(event) => onChange(setRole(roles, role, choose(event.target.value)))}
            >
              <option value="">—</option>
              {columns
                .filter((column) => role === "group" || column.role !== "id")
                .map((column) => (
                  <option key={column.name} value={column.name}>
                    {column.name}
                  </option>
                ))}
            </select>
          </div>
        ))}
      </div>
      <div className="note">
        列角色取自 <code>column_roles</code>（角色枚举：{COLUMN_ROLE_NAMES.join(" / ")}）；target 不入 features。
      </div>
    </div>
  );
}

import { useId } from "react";
import type { ParamField, ParamValue, ParamValues } from "./paramsSchema";

export interface ParamsFormProps {
  readonly fields: readonly ParamField[];
  readonly values: ParamValues;
  readonly onSet: (name: string, value: ParamValue) => void;
  readonly onToggle: (name: string, option: string) => void;
  /** The validation error, shown beside the field it belongs to. */
  readonly error?: string | null;
  readonly errorField?: string | null;
}

interface FieldProps {
  readonly field: ParamField;
  readonly value: ParamValue | undefined;
  readonly id: string;
  /** Ids of the hint and error that describe the control. */
  readonly describedBy: string | undefined;
  readonly invalid: boolean;
  readonly onSet: ParamsFormProps["onSet"];
  readonly onToggle: ParamsFormProps["onToggle"];
}

const asList = (value: ParamValue | undefined) => (Array.isArray(value) ? (value as readonly string[]) : []);
const asString = (value: ParamValue | undefined) => (typeof value === "string" ? value : "");

function Control({ field, value, id, describedBy, invalid, onSet, onToggle }: FieldProps) {
  const common = { id, "aria-describedby": describedBy, "aria-invalid": invalid || undefined };
  switch (field.kind) {
    case "multi": {
      const chosen = asList(value);
      return (
        <div className="opts" role="group" aria-labelledby={`${id}-label`} aria-describedby={describedBy}>
          {field.options.map((option) => {
            const on = chosen.includes(option);
            return (
              <button
                key={option}
                type="button"
                className={on ? "opt on" : "opt"}
                aria-pressed={on}
                onClick={() => onToggle(field.name, option)}
              >
                {on ? `${option} ✓` : option}
              </button>
            );
          })}
        </div>
      );
    }
    case "select":
      return (
        <select {...common} className="select" value={asString(value)} onChange={(e) => onSet(field.name, e.target.value)}>
          {field.options.map((option) => (
            <option key={option} value={option}>
              {option}
            </option>
          ))}
        </select>
      );
    case "bool":
      return (
        <label className="ck">
          <input {...common} type="checkbox" checked={value === true} onChange={(e) => onSet(field.name, e.target.checked)} />
          {field.hint === "" ? "启用" : field.hint}
        </label>
      );
    case "json":
      return (
        <textarea
          {...common}
          className="ta"
          rows={2}
          placeholder='直接填 JSON，例如 ["2015-2016"]'
          value={asString(value)}
          onChange={(e) => onSet(field.name, e.target.value)}
        />
      );
    default:
      return (
        <input
          {...common}
          className="input"
          type="text"
          inputMode={field.kind === "number" ? "decimal" : undefined}
          placeholder={field.kind === "number" ? "数字" : "文本"}
          value={asString(value)}
          onChange={(e) => onSet(field.name, e.target.value)}
        />
      );
  }
}

/** The form of one template's parameters; nothing when the template has none. */
export function ParamsForm({ fields, values, onSet, onToggle, error, errorField }: ParamsFormProps) {
  const base = useId();
  if (fields.length === 0) return null;
  return (
    <div className="params">
      {fields.map((field, index) => {
        const id = `${base}-${index}`;
        const hinted = field.kind !== "bool" && field.hint !== "";
        const failing = error !== null && error !== undefined && errorField === field.name;
        const describedBy = [hinted ? `${id}-hint` : "", failing ? `${id}-err` : ""].filter(Boolean).join(" ") || undefined;
        const label = `${field.name}${field.required ? " *" : ""}`;
        return (
          <div key={field.name} className="field" data-param={field.name}>
            {field.kind === "multi" || field.kind === "bool" ? (
              <span id={`${id}-label`} className="param-label">
                {label}
              </span>
            ) : (
              <label id={`${id}-label`} className="param-label" htmlFor={id}>
                {label}
              </label>
            )}
            <Control
              field={field}
              value={values[field.name]}
              id={id}
              describedBy={describedBy}
              invalid={failing}
              onSet={onSet}
              onToggle={onToggle}
            />
            {hinted && (
              <div id={`${id}-hint`} className="note">
                {field.hint}
              </div>
            )}
            {failing && (
              <div id={`${id}-err`} className="note bad" role="alert">
                {error}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

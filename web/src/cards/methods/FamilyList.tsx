import { formatCount } from "../shared/text";
import { FEASIBILITY_CHIPS, isFamilyDisabled, toggleFamily, toggleModel, type FamilyCandidate, type MethodSelection } from "./rules";

export interface FamilyListProps {
  readonly families: readonly FamilyCandidate[];
  readonly selected: MethodSelection;
  readonly locked: boolean;
  readonly onChange: (selected: MethodSelection) => void;
}

function requirementNames(requires: Readonly<Record<string, unknown>>): string {
  return Object.entries(requires)
    .filter(([, value]) => value !== false && value !== null)
    .map(([name]) => name)
    .join("/");
}

/** One row per family the engine offers, with its models when it can be chosen. */
export function FamilyList({ families, selected, locked, onChange }: FamilyListProps) {
  if (families.length === 0) return <div className="note">引擎没有返回任何家族。</div>;
  return (
    <div className="families">
      {families.map((family) => {
        const disabled = isFamilyDisabled(family);
        const models = selected[family.family_id] ?? [];
        const ticked = models.length > 0;
        const classes = ["li", "family", ticked ? "on" : "", disabled ? "off" : ""].filter(Boolean).join(" ");
        return (
          <div key={family.family_id} className={classes} data-family={family.family_id}>
            <input
              type="checkbox"
              aria-label={family.label_zh}
              checked={ticked}
              disabled={disabled || locked}
              onChange={() => onChange(toggleFamily(selected, family))}
            />
            <div className="grow">
              <div className="flex">
                <b>{family.label_zh}</b>
                <code className="mono">{family.family_id}</code>
                <code className="mono">{family.job_type}</code>
                <span className={`st ${FEASIBILITY_CHIPS[family.feasibility]}`}>{family.feasibility}</span>
                {family.recommended && <span className="tagm acc">★ 推荐</span>}
              </div>
              <div className="note">{family.reason}</div>
              <div className="note dim">
                est_runtime_s {formatCount(family.est_runtime_s)} · est_memory_mb {formatCount(family.est_memory_mb)}
              </div>
              {!disabled && (
                <div className="flex models">
                  {family.models.map((model) => (
                    <label key={model.model_id} className="ck">
                      <input
                        type="checkbox"
                        checked={models.includes(model.model_id)}
                        disabled={locked}
                        onChange={() => onChange(toggleModel(selected, family.family_id, model.model_id))}
                      />
                      {model.display_name} <code className="mono">{model.model_id}</code>
                      {model.params_mode === "manual" && <span className="tagm">manual</span>}
                      {requirementNames(model.requires) !== "" && <span className="note">requires {requirementNames(model.requires)}</span>}
                    </label>
                  ))}
                </div>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

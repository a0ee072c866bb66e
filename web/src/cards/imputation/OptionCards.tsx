import { isAvailable, type ImputationOption } from "./catalogue";

export interface OptionCardsProps {
  readonly options: readonly ImputationOption[];
  readonly selected: string;
  readonly disabled: boolean;
  readonly onSelect: (methodId: string) => void;
}

/** The method catalogue as a row of cards; an unavailable method is dimmed and says why. */
export function OptionCards({ options, selected, disabled, onSelect }: OptionCardsProps) {
  const available = options.filter(isAvailable).length;
  return (
    <>
      <h4>
        OPTIONS[] · 方法目录 · {available}/{options.length} 可用
      </h4>
      <div className="optrow">
        {options.map((option) => {
          const usable = isAvailable(option);
          const classes = ["optcard", option.method_id === selected && "on", !usable && "dis"].filter(Boolean).join(" ");
          return (
            <button
              key={option.method_id}
              type="button"
              className={classes}
              aria-pressed={option.method_id === selected}
              disabled={!usable || disabled}
              title={option.disabled_reason ?? option.why}
              onClick={() => onSelect(option.method_id)}
            >
              <b>
                {option.method_id} · {option.label_zh}
              </b>
              <span className="note">
                {option.method} · {option.est_time_s} s · {option.est_memory_mb} MB · 适用 {option.applicable_cols.length} 列
              </span>
              {option.disabled_reason !== null ? (
                <span className="optline bad">灰因：{option.disabled_reason}</span>
              ) : (
                option.why !== "" && <span className="optline">{option.why}</span>
              )}
              {option.caveats.length > 0 && <span className="optline warn">注意：{option.caveats.join("；")}</span>}
            </button>
          );
        })}
      </div>
    </>
  );
}

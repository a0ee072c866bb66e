import { useEffect, useRef } from "react";
import { STAGES, STAGE_LABELS, type Stage } from "../projects/model";

/** The workflow stages as a row of steps, the current one kept in view. */
export function StageStepper({ stage }: { readonly stage: Stage }) {
  const current = useRef<HTMLDivElement>(null);
  const position = STAGES.indexOf(stage);

  useEffect(() => {
    current.current?.scrollIntoView?.({ inline: "center", block: "nearest" });
  }, [stage]);

  return (
    <div className="stepper" role="list" aria-label="流程阶段">
      {STAGES.map((step, index) => {
        const state = index < position ? "done" : index === position ? "on" : "todo";
        return (
          <div
            key={step}
            ref={state === "on" ? current : undefined}
            className={`step ${state}`}
            role="listitem"
            aria-current={state === "on" ? "step" : undefined}
            title={`${step} · ${STAGE_LABELS[step]}`}
          >
            <span className="dot">{state === "done" ? "✓" : index + 1}</span>
            <span className="lbl">{STAGE_LABELS[step]}</span>
          </div>
        );
      })}
    </div>
  );
}

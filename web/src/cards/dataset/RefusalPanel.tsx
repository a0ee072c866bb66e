import { errorText } from "../../api/errors";
import { ErrorBox } from "../../widgets/ErrorBox";
import { TwoClickButton } from "../../widgets/TwoClickButton";
import { errorPanel, type ErrorContext, type PanelAction } from "./refusals";
import { RichText } from "./Rich";
import type { Refusal } from "./useDatasetSpec";

export interface RefusalPanelProps {
  readonly refusal: Refusal;
  readonly context: ErrorContext;
  readonly actions: Readonly<Record<PanelAction, () => void>>;
  /** The submit's confirmation: waiting for its second click, and open by its gates. */
  readonly submitGate: { readonly armed: boolean; readonly open: boolean };
}

/** Why the platform refused the last quote or submit, and what to do next. */
export function RefusalPanel({ refusal, context, actions, submitGate }: RefusalPanelProps) {
  const panel = errorPanel(refusal.error, context);
  // A refusal without a panel of its own retries the action it refused.
  if (panel === null && refusal.action === "quote") return <ErrorBox text={errorText(refusal.error)} onRetry={actions.retry} />;
  if (panel === null) {
    // A paid submit again, with the same key: through its gates and the second click, as from the footer.
    return (
      <ErrorBox text={errorText(refusal.error)}>
        <TwoClickButton
          armed={submitGate.armed}
          label="重试"
          armedLabel="再次点击确认提交"
          className="btn"
          disabled={!submitGate.open}
          onClick={actions.retry}
        />
      </ErrorBox>
    );
  }
  return (
    <div
      className={panel.warn ? "flash warn refusal" : "flash err refusal"}
      role="alert"
      data-code={panel.code}
      data-testid={panel.testId ?? undefined}
    >
      <b>
        <RichText parts={panel.head} />
      </b>
      {panel.lines.map((line, index) => (
        <div key={index}>
          <RichText parts={line} />
        </div>
      ))}
      {panel.note !== null && (
        <div className="note">
          <RichText parts={panel.note} />
        </div>
      )}
      {panel.buttons.length > 0 && (
        <div className="refusal-ops">
          {panel.buttons.map((button) => (
            <button
              key={button.label}
              type="button"
              className="btn sm"
              disabled={button.action === null}
              onClick={button.action === null ? undefined : actions[button.action]}
            >
              {button.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

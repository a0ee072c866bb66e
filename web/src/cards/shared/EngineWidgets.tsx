import { enginePortOf } from "../../runtime/config";
import { ErrorBox, RetryButton } from "../../widgets/ErrorBox";
import { ProgressBar } from "../../widgets/ProgressBar";
import type { ErrorRecord } from "./contextBudget";
import { jobPercent, type EngineFailure, type ShownJob } from "./engineApi";

/** Where a developer starts the engine by hand. */
const ENGINE_DEV_START_SCRIPT = "trenq-engine/run.sh";

/** Shown instead of an error text when the engine cannot be reached. */
export function EngineUnreachableBox({ onRetry, retryHeldBy }: { readonly onRetry: () => void; readonly retryHeldBy?: string }) {
  return (
    <div className="errbox" role="alert">
      <span className="grow">
        本机分析引擎未启动（<code>127.0.0.1:{enginePortOf()}</code>）。请先启动 <code>{ENGINE_DEV_START_SCRIPT}</code>
        ，再点重试。
      </span>
      <RetryButton onRetry={onRetry} heldBy={retryHeldBy} />
    </div>
  );
}

export interface JobProgressProps {
  readonly job: ShownJob | null | undefined;
  readonly label: string;
}

export function JobProgress({ job, label }: JobProgressProps) {
  const percent = jobPercent(job);
  const note = typeof job?.note === "string" ? job.note : "";
  const status = typeof job?.status === "string" ? job.status : "";
  return (
    <>
      <div className="flex jobprog-head">
        <span className="chip">⏳ {label}</span>
        {job !== null && job !== undefined && (
          <span className="dim">
            {status} · {percent}%{note === "" ? "" : ` · ${note}`}
          </span>
        )}
      </div>
      <ProgressBar percent={percent} label={label} />
    </>
  );
}

/** A failed answer of status 500 to 509 that carried no code of its own. */
const BARE_SERVER_ERROR = /^http_50\d$/;

export interface EngineErrorBoxProps {
  readonly err: ErrorRecord;
  readonly onRetry?: () => void;
  /** Why the retry cannot run yet (see `ErrorBox`). */
  readonly retryHeldBy?: string;
}

/** An error kept in card data: the engine-unreachable box, or its text with a hint for a bare server error. */
export function EngineErrorBox({ err, onRetry, retryHeldBy }: EngineErrorBoxProps) {
  if (err.code === "engine_unreachable") {
    return <EngineUnreachableBox onRetry={onRetry ?? (() => undefined)} retryHeldBy={retryHeldBy} />;
  }
  const hint = BARE_SERVER_ERROR.test(err.code) ? " · 本机引擎可能正在重启或无响应，稍后重试" : "";
  return <ErrorBox text={`${err.message}（${err.code}）${hint}`} onRetry={onRetry} retryHeldBy={retryHeldBy} />;
}

/**
 * A failed engine step: the unreachable box, else the error text. `onRetry`
 * repeats the step; without it the unreachable box's button only hides the box.
 */
export function EngineFailureBox({ failure, onRetry, onDismiss }: {
  readonly failure: EngineFailure;
  readonly onRetry?: () => void;
  readonly onDismiss?: () => void;
}) {
  if (failure.unreachable) return <EngineUnreachableBox onRetry={onRetry ?? onDismiss ?? (() => undefined)} />;
  return <ErrorBox text={failure.text} onRetry={onRetry} />;
}

import type { ToastFn } from "../../widgets/toasts";
import { EngineFailureBox } from "../shared/EngineWidgets";
import type { ProjectUpdate } from "../types";
import { RequotePanel } from "./RequotePanel";
import type { ImportFailure } from "./rules";

export interface ImportFailureBoxProps {
  readonly failure: ImportFailure;
  /** Put before the error's text. */
  readonly lead: string;
  readonly onRetry: () => void;
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
  readonly testId: string;
}

/**
 * A failed import with its retry, and, when the platform no longer has the
 * package, the way back to C03: importing again can then never succeed.
 */
export function ImportFailureBox({ failure, lead, onRetry, update, toast, testId }: ImportFailureBoxProps) {
  return (
    <>
      <EngineFailureBox failure={{ ...failure, text: `${lead}${failure.text}` }} onRetry={onRetry} />
      {failure.gone !== null && <RequotePanel code={failure.gone} update={update} toast={toast} testId={testId} />}
    </>
  );
}

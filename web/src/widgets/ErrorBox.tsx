import { useId, type ReactNode } from "react";

export interface ErrorBoxProps {
  readonly text: string;
  /** Offers a retry button when given. */
  readonly onRetry?: () => void;
  /** Why the retry cannot run yet: the button stays in sight, shut, with this reason beside it. */
  readonly retryHeldBy?: string;
  /** The box's own buttons, for a retry that needs more than one click. */
  readonly children?: ReactNode;
}

export function ErrorBox({ text, onRetry, retryHeldBy, children }: ErrorBoxProps) {
  return (
    <div className="errbox" role="alert">
      <span className="grow">{text}</span>
      {children}
      {onRetry !== undefined && <RetryButton onRetry={onRetry} heldBy={retryHeldBy} />}
    </div>
  );
}

/** The "重试" of an error box; while held, shut with its one-line reason beside it. */
export function RetryButton({ onRetry, heldBy }: { readonly onRetry: () => void; readonly heldBy?: string }) {
  const reasonId = useId();
  const held = heldBy !== undefined;
  return (
    <>
      {held && (
        <span className="retry-held" id={reasonId}>
          {heldBy}
        </span>
      )}
      <button type="button" className="btn" disabled={held} aria-describedby={held ? reasonId : undefined} onClick={onRetry}>
        重试
      </button>
    </>
  );
}

import type { ReactNode } from "react";

export interface ErrorBoxProps {
  readonly text: string;
  /** Offers a retry button when given. */
  readonly onRetry?: () => void;
  /** The box's own buttons, for a retry that needs more than one click. */
  readonly children?: ReactNode;
}

export function ErrorBox({ text, onRetry, children }: ErrorBoxProps) {
  return (
    <div className="errbox" role="alert">
      <span className="grow">{text}</span>
      {children}
      {onRetry !== undefined && (
        <button type="button" className="btn" onClick={onRetry}>
          重试
        </button>
      )}
    </div>
  );
}

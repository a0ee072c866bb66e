export interface ErrorBoxProps {
  readonly text: string;
  /** Offers a retry button when given. */
  readonly onRetry?: () => void;
}

export function ErrorBox({ text, onRetry }: ErrorBoxProps) {
  return (
    <div className="errbox" role="alert">
      <span className="grow">{text}</span>
      {onRetry !== undefined && (
        <button type="button" className="btn" onClick={onRetry}>
          重试
        </button>
      )}
    </div>
  );
}

export interface AiWaitProps {
  readonly label?: string;
  readonly seconds: number;
}

/** The "thinking" line with the seconds waited so far. */
export function AiWait({ label = "AI 思考中…", seconds }: AiWaitProps) {
  return (
    <span className="ai-wait" data-testid="ai-wait" aria-live="polite">
      {label}
      <span className="sec">{seconds} s</span>
    </span>
  );
}

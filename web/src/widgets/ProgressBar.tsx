export type ProgressTone = "ok" | "warn";

export interface ProgressBarProps {
  /** Whole percent; values outside 0 to 100 are clamped, anything not finite counts as 0. */
  readonly percent: number;
  readonly tone?: ProgressTone;
  /** Names the bar for assistive technology. */
  readonly label: string;
  /** Further classes, such as "grow" in a row. */
  readonly className?: string;
}

/** Whole percent within 0 to 100. */
export function clampPercent(percent: number): number {
  return Number.isFinite(percent) ? Math.round(Math.min(100, Math.max(0, percent))) : 0;
}

/** The one progress bar of the interface: job progress, rounds, review time. */
export function ProgressBar({ percent, tone, label, className }: ProgressBarProps) {
  const value = clampPercent(percent);
  const classes = ["bar", tone, className].filter(Boolean).join(" ");
  return (
    <div className={classes} role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
      {/* The fill's width is data, not look, so it is the one style set here. */}
      <i style={{ width: `${value}%` }} />
    </div>
  );
}

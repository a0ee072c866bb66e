import type { ReactNode } from "react";

export interface KeyValueProps {
  readonly label: ReactNode;
  readonly value: ReactNode;
  /** A tooltip for the whole line, such as the field's name. */
  readonly title?: string;
}

/** One key–value line: the name at the left, the value in bold at the right. */
export function KeyValue({ label, value, title }: KeyValueProps) {
  return (
    <div className="kvline" title={title}>
      <span>{label}</span>
      <b>{value}</b>
    </div>
  );
}

import type { ReactNode } from "react";

export interface CollapsedBarProps {
  /** Names the collapsed card for assistive technology. */
  readonly label: string;
  readonly onExpand: () => void;
  readonly children: ReactNode;
}

/** A card put aside as one line: its state, then the button that opens it again. */
export function CollapsedBar({ label, onExpand, children }: CollapsedBarProps) {
  return (
    <div className="runbar" role="group" aria-label={label}>
      {children}
      <button type="button" className="minibtn" onClick={onExpand}>
        展开
      </button>
    </div>
  );
}

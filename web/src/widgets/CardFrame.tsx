import type { ReactNode } from "react";
import { STAGE_LABELS, type CardStatus, type Stage } from "../projects/model";
import { StatusChip } from "./StatusChip";

export interface CardFrameProps {
  readonly stage: Stage;
  readonly status: CardStatus;
  readonly title: ReactNode;
  /** Shown at the right end of the head. */
  readonly badge?: ReactNode;
  readonly children?: ReactNode;
  /** The foot is drawn only when given. */
  readonly footer?: ReactNode;
  /** Draws the accent ring; on unless false. */
  readonly focus?: boolean;
}

/** The frame of every workflow card. */
export function CardFrame({ stage, status, title, badge, children, footer, focus = true }: CardFrameProps) {
  return (
    <div className={focus ? "dcard focus" : "dcard"}>
      <div className="dhead">
        <div className="row">
          <span className="stage">{stage}</span>
          <StatusChip status={status} />
          <span className="grow" />
          {badge}
        </div>
        <div className="row">
          {/* Focusable from script: the stage moves the focus here when the card opens. */}
          <h3 tabIndex={-1}>{title}</h3>
          <span className="note nowrap">{(STAGE_LABELS[stage] as string | undefined) ?? stage}</span>
        </div>
      </div>
      <div className="dbody">{children}</div>
      {footer !== undefined && footer !== null && <div className="dfoot">{footer}</div>}
    </div>
  );
}

import { useState } from "react";
import { cardDefinition } from "../cards/catalog";
import type { Project } from "../projects/model";
import { StatusChip } from "../widgets/StatusChip";
import { cardSummary } from "./CardChip";
import { closedCards, closingTime } from "./timeline";

/** Every closed card of the project, newest first. */
export function ClosedCardsTimeline({ project }: { readonly project: Project }) {
  const [expanded, setExpanded] = useState(true);
  const cards = closedCards(project);
  if (cards.length === 0) return null;
  return (
    <section className="tl" aria-label="已关闭的卡">
      <button type="button" className="tl-head" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
        <span className="tl-caret">{expanded ? "▾" : "▸"}</span>
        <h2>已关闭的卡</h2>
        <span className="chip">{cards.length}</span>
        <span className="tl-hint">{expanded ? "点击收起" : "点击展开"}</span>
      </button>
      {expanded && (
        <ol className="tl-list">
          {cards.map((card) => {
            const time = closingTime(card);
            const extra = cardDefinition(card.kind)?.timelineLine?.(card) ?? null;
            return (
              <li key={card.id} className={`tl-item ${card.status}`}>
                <span className="tl-dot" aria-hidden="true" />
                <div className="tl-card">
                  <div className="tl-row">
                    <span className="stg">{card.stage}</span>
                    <b className="t">{card.title}</b>
                    <StatusChip status={card.status} />
                  </div>
                  <div className="tl-meta">
                    {cardSummary(card)}
                    {time === null ? "" : ` · ${time}`}
                  </div>
                  {extra !== null && (
                    <div className="tl-meta" data-testid={extra.testId}>
                      {extra.text}
                      {extra.warning !== null && <span className="bad tl-warn">{extra.warning}</span>}
                    </div>
                  )}
                </div>
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}

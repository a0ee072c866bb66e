import { useEffect, useRef } from "react";
import type { CardDefinition, StageEntry } from "../cards/definition";
import { CARD_DEFINITIONS, cardComponentFor } from "../cards/catalog";
import type { WorkspaceProps } from "../cards/types";
import { STAGE_LABELS, activeCard, type Project } from "../projects/model";
import { ClosedCardsTimeline } from "./ClosedCardsTimeline";

const NOT_BUILT_TEXT = "暂无该卡的联调实现：";

type Offered = CardDefinition & { readonly entry: StageEntry };

/** The cards that can be started (or reopened) now, in the order of the workflow. */
export function offeredEntries(project: Project): Offered[] {
  return CARD_DEFINITIONS.filter(
    (definition): definition is Offered => definition.entry !== undefined && (definition.entry.shown?.(project) ?? true),
  );
}

function StageEntries(props: WorkspaceProps) {
  const { project } = props;
  return (
    <section className="stage-entries" aria-label="开始下一步">
      <div className="stage-entries-head">
        <h2 tabIndex={-1}>没有活动卡</h2>
        <p>
          当前阶段 <b>{STAGE_LABELS[project.stage]}</b> · <code>{project.stage}</code>
          。选一个入口继续流程；卡片会出现在这里。
        </p>
      </div>
      <div className="entries">
        {offeredEntries(project).map((definition) => (
          <button key={definition.kind} type="button" className="entry" onClick={() => definition.entry.start(props)}>
            <span className="e-ico">{definition.entry.icon}</span>
            <span className="e-code">{`${definition.code} · ${definition.entry.stage}`}</span>
            <b>{definition.entry.title}</b>
            <span className="e-desc">{definition.entry.description}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

/** The heading of what the stage shows: the card's title, or the start page's heading. */
const STAGE_HEADING = ".dhead h3, .stage-entries-head h2";

/**
 * Whenever the stage shows something new (the start page, another card, or a
 * card under a new title, such as the next round of questions), its heading
 * takes the focus and is scrolled into view: the button that led there is
 * usually gone, and the focus must not fall back to the page's body. Focus
 * that is elsewhere (the chat, a dialog) stays where the user works.
 */
function useFocusOnChange(shown: string) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const stage = host.current;
    const heading = stage?.querySelector<HTMLElement>(STAGE_HEADING);
    if (stage === null || heading === null || heading === undefined) return;
    const focus = document.activeElement;
    const onStage = focus === null || focus === document.body || stage.contains(focus);
    if (!onStage || document.querySelector('[aria-modal="true"]') !== null) return;
    heading.focus({ preventScroll: true });
    // Not every page offers scrolling to an element (a test page without layout does not).
    heading.closest(".dhead, .stage-entries-head")?.scrollIntoView?.({ block: "nearest" });
  }, [shown]);
  return host;
}

/** The main stage: the active card drawn by its registered component, or the entries that start the next one. */
export function StageHost(props: WorkspaceProps) {
  const card = activeCard(props.project);
  const host = useFocusOnChange(card === null ? "" : `${card.id} ${card.title}`);
  return (
    <div className="stage-host" ref={host}>
      <StageContent {...props} />
    </div>
  );
}

function StageContent(props: WorkspaceProps) {
  const card = activeCard(props.project);
  if (card === null) {
    return (
      <>
        <StageEntries {...props} />
        <ClosedCardsTimeline project={props.project} />
      </>
    );
  }
  const Component = cardComponentFor(card.kind);
  if (Component === null) {
    return (
      <div className="note" data-testid="card-not-built">
        {NOT_BUILT_TEXT}
        <code>{card.kind}</code>
      </div>
    );
  }
  return (
    <>
      {/* Keyed by card, so a card shown anew starts with fresh view state. */}
      <Component key={card.id} {...props} card={card} />
      <ClosedCardsTimeline project={props.project} />
    </>
  );
}

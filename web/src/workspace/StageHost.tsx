import { startClarification } from "../cards/clarify/flow";
import { findDeferredDescribe, reopenDeferredDescribe } from "../cards/describe/deferred";
import { cardComponentFor } from "../cards/registry";
import type { WorkspaceProps } from "../cards/types";
import { STAGE_LABELS, activeCard, type CardKind } from "../projects/model";
import { ClosedCardsTimeline } from "./ClosedCardsTimeline";

export const NOT_BUILT_TEXT = "暂无该卡的联调实现：";

interface Entry {
  readonly icon: string;
  readonly code: string;
  readonly title: string;
  readonly description: string;
  /** The kind of card the entry opens. */
  readonly kind: CardKind;
  /** Absent while that card cannot be opened yet. */
  readonly start?: (props: WorkspaceProps) => void;
}

const ENTRIES: readonly Entry[] = [
  {
    icon: "🧭",
    code: "C01 · intake",
    title: "开始澄清",
    description: "intent_clarifier 提问 ≤3 轮，收敛研究问题 / 人群 / 暴露 / 结局 / 设计。",
    kind: "clarify_qa",
    start: ({ project, update, toast, refreshBalance }) =>
      void startClarification(project, update, toast, refreshBalance),
  },
  {
    icon: "🗄️",
    code: "C02 · routed",
    title: "选数据库",
    description: "按库目录、授权与模板给出候选，确认后进入「已选库」。",
    kind: "db_candidates",
  },
  {
    icon: "📦",
    code: "C03 · dataset_quoted",
    title: "取数规格",
    description: "选模板、填参数、报价并提交取数作业，成功后接 C04 交付包下载。",
    kind: "dataset_spec",
  },
];

const REOPEN_DESCRIBE: Entry = {
  icon: "📊",
  code: "C08 · imputed",
  title: "重开描述统计",
  description: "「稍后」关掉的 C08 结果仍在卡内：不重算，直接续到改分组 / AI 解读 / 进入 C09。",
  kind: "describe",
  start: ({ project, update, toast }) => reopenDeferredDescribe(project, update, toast),
};

function StageEntries(props: WorkspaceProps) {
  const { project, toast } = props;
  const entries = findDeferredDescribe(project) === null ? ENTRIES : [...ENTRIES, REOPEN_DESCRIBE];
  const open = (entry: Entry) => {
    // A card whose screen is not built yet is not opened: it would block the project for good.
    if (entry.start === undefined) toast("info", `${NOT_BUILT_TEXT}${entry.kind}`);
    else entry.start(props);
  };
  return (
    <section className="stage-entries" aria-label="开始下一步">
      <div className="stage-entries-head">
        <h2>没有活动卡</h2>
        <p>
          当前阶段 <b>{STAGE_LABELS[project.stage]}</b> · <code>{project.stage}</code>
          。选一个入口继续流程；卡片会出现在这里。
        </p>
      </div>
      <div className="entries">
        {entries.map((entry) => (
          <button key={entry.code} type="button" className="entry" onClick={() => open(entry)}>
            <span className="e-ico">{entry.icon}</span>
            <span className="e-code">{entry.code}</span>
            <b>{entry.title}</b>
            <span className="e-desc">{entry.description}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

/** The main stage: the active card drawn by its registered component, or the entries that start the next one. */
export function StageHost(props: WorkspaceProps) {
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

import { BusyChip } from "../../widgets/BusyChip";
import { ErrorBox } from "../../widgets/ErrorBox";
import {
  JOIN_SOURCE_TAGS,
  isJoinable,
  joinCountNote,
  joinKeys,
  levelTag,
  levelText,
  overlapText,
  selectedJoinable,
  type JoinKeys,
  type SupplementTable,
} from "./join";
import type { JoinPlanState } from "./useJoinPlan";

/** Whether and which supplementary tables are joined before cleaning. */
export function SupplementSection({ join, locked }: { readonly join: JoinPlanState; readonly locked: boolean }) {
  const { plan, loading, error, choice, joinable, available } = join;
  const keys = joinKeys(plan);
  const noneSelected = selectedJoinable(choice, joinable).length === 0;
  return (
    <div className="flash supplement-section" data-testid="supplement-section">
      <div className="flex tight">
        <label className="sw">
          <input
            type="checkbox"
            role="switch"
            aria-checked={choice.on}
            checked={choice.on}
            disabled={locked || loading || joinable.length === 0}
            onChange={(event) => join.setOn(event.target.checked)}
          />
          <span className="knob" />
          <b>补充表并入（按分析单位聚合）</b>
        </label>
        <span className="tagm">C05½ · supplement</span>
        <span className="grow" />
        <span className="note">{joinCountNote(loading, plan, available, choice)}</span>
      </div>
      <div className="note">
        交付包另带的补充表（<code>supplementary/*.csv</code>）先按分析单位聚合（计数 / min·max·mean / 首末值）再左连接到主表，写成
        <code>supplemented</code> 版本后再清洗；ICU stay 级的表逐分析单位（<code>{keys.unit}</code>）并入， 住院级的表逐住院（
        <code>{keys.admission}</code>，同一住院的多条 stay 共享聚合值）并入，患者级的表逐个体（<code>{keys.group}</code>）并入。
        全程本机确定性计算，不走 AI；来源列名含结局词元的聚合列会标为 <code>ignore</code>（CL10 照常列出）。
      </div>
      {loading && <BusyChip label="supplement/plan · 只读各补充表的键列，预览连接判定" />}
      {error !== null && (
        <ErrorBox
          text={`连接预览失败：${error}（仍可按 detect 列表并入，引擎会在执行时自行判定）`}
          onRetry={() => void join.requestPlan(available)}
        />
      )}
      {plan?.tables.map((table) => (
        <TableBlock
          key={table.template_id}
          table={table}
          keys={keys}
          ticked={choice.on && isJoinable(table) && choice.tables.includes(table.template_id)}
          disabled={locked || !choice.on || !isJoinable(table)}
          onTick={(ticked) => join.tick(table.template_id, ticked)}
        />
      ))}
      {plan === null && !loading && error === null && (
        <div className="pillrow">
          {available.map((id) => (
            <span key={id} className="tagm">
              {id}
            </span>
          ))}
        </div>
      )}
      {!choice.on && <div className="note">已关闭：补充表保留在交付包里不并入，清洗直接基于 raw；之后仍可在 C05½ 单独并入。</div>}
      {choice.on && plan !== null && joinable.length > 0 && noneSelected && (
        <div className="note bad">开关已开但没有勾选任何表：执行时将按普通清洗处理。</div>
      )}
    </div>
  );
}

interface TableBlockProps {
  readonly table: SupplementTable;
  readonly keys: JoinKeys;
  readonly ticked: boolean;
  readonly disabled: boolean;
  readonly onTick: (ticked: boolean) => void;
}

function TableBlock({ table, keys, ticked, disabled, onTick }: TableBlockProps) {
  const level = levelTag(table.join_level);
  return (
    <div className={isJoinable(table) ? "supplement-table" : "supplement-table blocked"} data-table={table.template_id}>
      <div className="flex tight">
        <label className="ck">
          <input
            type="checkbox"
            aria-label={`并入 ${table.template_id}`}
            checked={ticked}
            disabled={disabled}
            onChange={(event) => onTick(event.target.checked)}
          />
          <b className="mono">{table.template_id}</b>
        </label>
        <span className={`tagm ${level.style}`}>{level.text}</span>
        {table.join_source !== null && <span className="tagm">{JOIN_SOURCE_TAGS[table.join_source]}</span>}
        {table.unit_of_analysis !== null && <span className="tagm">{table.unit_of_analysis}</span>}
        <span className="grow" />
        {table.rows !== null && <span className="dim">{table.rows} 行</span>}
      </div>
      <div className="note">
        {levelText(table.join_level, keys)}
        {table.join_key !== null && (
          <>
            {" · 连接键 "}
            <code>{table.join_key}</code>
          </>
        )}
        {" · "}
        重叠率 unit {overlapText(table.overlap_unit)} / admission {overlapText(table.overlap_admission)} / group{" "}
        {overlapText(table.overlap_group)}
        {table.prefix !== "" && (
          <>
            {" · 列前缀 "}
            <code>{`${table.prefix}__`}</code>
          </>
        )}
      </div>
      {table.note !== null && <div className="note">ⓘ {table.note}</div>}
      {table.skipped_reason !== null && <div className="note bad">不可并入：{table.skipped_reason}</div>}
    </div>
  );
}

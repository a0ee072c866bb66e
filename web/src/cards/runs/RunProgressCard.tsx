import { useState } from "react";
import { patchCard } from "../../projects/model";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { KeyValue } from "../../widgets/KeyValue";
import { ProgressBar } from "../../widgets/ProgressBar";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { CollapsedBar } from "../shared/CollapsedBar";
import { EngineErrorBox } from "../shared/EngineWidgets";
import { useAnnounceCard } from "../shared/hooks";
import type { CardProps } from "../types";
import { backToMethods, closeRunCard } from "./card";
import { HIDDEN_POLL_MS, POLL_MS, batchFigures, formatEta } from "./progress";
import { RunTable } from "./RunTable";
import { useRunPolling } from "./useRunPolling";

/** C10: the batch of runs on the engine, until every run has ended. */
export function RunProgressCard(props: CardProps) {
  const { project, card, update } = props;
  const poll = useRunPolling(props);
  const [arm, armedKey] = useTwoClickConfirm();
  const [consent, setConsent] = useState(false);
  const { state, runs } = poll;
  const figures = batchFigures(runs);
  const remaining = figures.remaining === null ? "" : ` · 预计还需 ${formatEta(figures.remaining)}`;
  const tone = figures.failed > 0 ? "warn" : figures.active === 0 && figures.total > 0 ? "ok" : undefined;
  const setCollapsed = (collapsed: boolean) => update(patchCard(card.id, { data: { collapsed } }));
  useAnnounceCard(card.id, card.title, update);

  if (state.collapsed && !state.allFailed) {
    return (
      <CollapsedBar label="运行进度（已收起）" onExpand={() => setCollapsed(false)}>
        <span>
          ⏳ {figures.active > 0 ? `运行中 ${figures.active}` : "等待结果"} · 已完成 {figures.done} · 失败 {figures.failed} / 共 {figures.total}
        </span>
        <ProgressBar percent={figures.overall} tone={figures.failed > 0 ? "warn" : undefined} label="总进度" className="grow" />
        <span className="num">
          {figures.overall}%{remaining}
        </span>
      </CollapsedBar>
    );
  }

  const cancelAll = () => {
    void poll.cancelAll().finally(() => setConsent(false));
  };
  const footer = state.allFailed ? (
    <CardFooter
      aside={
        <>
          全部失败 → 回退 <code>methods_confirmed</code>（豁免两步确认）
        </>
      }
    >
      <button type="button" className="btn pri" onClick={() => update(backToMethods(card))}>
        回 C09 重选方法
      </button>
      <button type="button" className="btn" onClick={() => update(closeRunCard(card.id))}>
        关闭本卡
      </button>
    </CardFooter>
  ) : (
    <CardFooter
      consent={
        figures.active > 0
          ? { checked: consent, onChange: setConsent, label: "我知悉「取消全部」会两阶段终止运行中的作业（terminate → kill），已消耗的运行时长不退" }
          : undefined
      }
      aside={
        <>
          每 {(poll.hidden ? HIDDEN_POLL_MS : POLL_MS) / 1000} s 刷新 · <code>GET /local/projects/{project.id}/runs</code>
        </>
      }
    >
      {figures.active > 0 && (
        <TwoClickButton
          {...twoClickProps(arm, armedKey, "cancel_all", cancelAll)}
          className={consent && poll.cancelling === null ? "btn danger" : "btn danger dis"}
          disabled={!consent || poll.cancelling !== null}
          label="取消全部"
          armedLabel="再次点击确认取消全部"
        />
      )}
      <button type="button" className="later" onClick={() => setCollapsed(true)}>
        稍后（收起为进度条）
      </button>
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} badge={<span className="tagm">非阻塞 · allow_chat</span>} footer={footer}>
      <div className="note">
        本批 {state.runIds.length === 0 ? "全部" : state.runIds.length} 个 run 由 C09 {state.mode === "extend" ? "补跑" : "主提案"} 启动
        {state.parentCardId !== null && (
          <>
            {" "}· 父决策卡 <code>{state.parentCardId}</code>
          </>
        )}
        {state.seed !== null && (
          <>
            {" "}· seed <code>{state.seed}</code>
          </>
        )}
        。运行跑在本机引擎，行级数据不出本机；本卡不阻塞对话。
      </div>
      <KeyValue
        label="overall"
        value={`done ${figures.done} · total ${figures.total} · failed ${figures.failed}${figures.active > 0 ? ` · running/queued ${figures.active}` : ""}`}
      />
      <ProgressBar percent={figures.overall} tone={tone} label="总进度" />
      <KeyValue label="progress" value={`${figures.overall}%${remaining}`} />
      {poll.error !== null && <EngineErrorBox err={poll.error} onRetry={poll.restart} />}
      {poll.polling && !poll.loaded && poll.error === null && <BusyChip label="正在读取本机运行列表…" />}
      {poll.loaded && runs.length === 0 && poll.error === null && !state.finalized && (
        <div className="flash warn">
          <span className="grow">
            引擎没有返回本批 run（<code>{state.runIds.length === 0 ? "—" : state.runIds.join(", ")}</code>）：本机项目状态可能已丢失。可回 C09 重新启动运行。
          </span>
          <button type="button" className="btn sm" onClick={() => update(backToMethods(card))}>
            回 C09
          </button>
        </div>
      )}
      {runs.length > 0 && <RunTable runs={runs} cancelling={poll.cancelling} onCancel={(id) => void poll.cancelOne(id)} />}
      {state.allFailed && (
        <div className="flash err">
          <b>本批运行全部失败</b>
          <br />
          每个 run 已写入 <code>run_progress</code> 子决策行（actor=system）。阶段回退到 <code>methods_confirmed</code>，请回 C09 调整家族 / 模型或列角色后重跑。
        </div>
      )}
      <div className="note">
        每个终态写一行子决策 {"{run_id, job_type, model_id, status, seed, rss_peak_mb, error_code?}"}（parent=C09）； 全部终态且 ≥1 成功 → <code>analyzed</code> 并接 C11。
      </div>
    </CardFrame>
  );
}

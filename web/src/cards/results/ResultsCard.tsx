import { patchCard } from "../../projects/model";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { CollapsedBar } from "../shared/CollapsedBar";
import { complianceTier } from "../shared/compliance";
import { EngineErrorBox } from "../shared/EngineWidgets";
import { useAnnounceCard } from "../shared/hooks";
import type { CardProps } from "../types";
import { askFurtherMethods, goToReport } from "./card";
import { readInterpretations } from "./interpretation";
import { InterpretationPanel } from "./InterpretationPanel";
import { RunArtifacts } from "./RunArtifacts";
import { RunTables } from "./RunTables";
import { useInterpretation } from "./useInterpretation";
import { useResults } from "./useResults";

/** C11: each succeeded run's results, the figures and tables for the report, and the AI reading. */
export function ResultsCard(props: CardProps) {
  const { project, card, update, toast, balance } = props;
  const view = useResults(props);
  const ai = useInterpretation(props);
  const [arm, armedKey] = useTwoClickConfirm();
  const { state, results } = view;
  const confirmed = card.status === "confirmed";
  const figures = state.figures ?? [];
  const tables = state.tables ?? [];
  const interpretations = readInterpretations(card.data.interpretations);
  const setCollapsed = (collapsed: boolean) => update(patchCard(card.id, { data: { collapsed } }));
  useAnnounceCard(card.id, card.title, update);

  if (state.collapsed && !confirmed) {
    return (
      <CollapsedBar label="结果图表（已收起）" onExpand={() => setCollapsed(false)}>
        <span>
          📊 C11 结果图表 · {results === null ? "…" : `${results.length} 个成功运行`} · 已选 {figures.length} 图 {tables.length} 表
        </span>
        <span className="grow" />
      </CollapsedBar>
    );
  }

  const chosen = results?.find((result) => result.run_id === view.tab) ?? null;
  const ready = results !== null && results.length > 0;
  const footer = confirmed ? (
    <span className="note">
      本卡已完成，图表选择已写入 <code>decision_log</code>，报告见 C12。
    </span>
  ) : (
    <CardFooter aside="可反复调整，不回退状态">
      <button
        type="button"
        className={ready ? "btn pri" : "btn pri dis"}
        disabled={!ready}
        onClick={() => {
          update(goToReport(card, results ?? []));
          toast("ok", "进入 C12 报告生成");
        }}
      >
        生成报告 → C12
      </button>
      <button
        type="button"
        className="btn"
        onClick={() => {
          update(askFurtherMethods(card));
          toast("info", "已新开 C09 补跑卡");
        }}
      >
        补跑其他方法 → C09
      </button>
      <button type="button" className="later" onClick={() => setCollapsed(true)}>
        稍后（收起）
      </button>
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} badge={<span className="tagm">非阻塞 · allow_chat</span>} footer={footer}>
      <div className="note">
        {results === null ? "读取运行结果中…" : `${results.length} 个成功运行`}
        {results !== null && state.runIds.length > results.length && ` · 本批共 ${state.runIds.length} 个（失败的仍在 C10 决策行里）`}
        。600 dpi 原图不进页面，只显示缩略图；点缩略图新窗口看原图。
      </div>
      {view.error !== null && <EngineErrorBox err={view.error} onRetry={() => void view.load()} />}
      {results === null && view.error === null && <BusyChip label="正在读取各 run 的 result…" />}
      {results !== null && results.length === 0 && <div className="flash warn">没有成功的运行可展示；可「补跑其他方法」回 C09。</div>}
      {ready && (
        <div className="steptabs" role="tablist">
          {results.map((result) => (
            <button
              key={result.run_id}
              type="button"
              role="tab"
              aria-selected={result.run_id === view.tab}
              className={result.run_id === view.tab ? "steptab on" : "steptab"}
              onClick={() => view.setTab(result.run_id)}
            >
              {result.family} · {result.model_id} <span className="cnt">{result.figures.length} 图</span>
            </button>
          ))}
        </div>
      )}
      {chosen !== null && results !== null && (
        <>
          <RunTables result={chosen} allTables={results.flatMap((result) => result.tables)} includedTables={tables} />
          <RunArtifacts
            result={chosen}
            allFigures={results.reduce((sum, result) => sum + result.figures.length, 0)}
            figures={figures}
            tables={tables}
            theme={state.theme}
            locked={confirmed}
            projectId={project.id}
            toast={toast}
            onChange={view.edit}
          />
          <InterpretationPanel
            result={chosen}
            entry={interpretations.find((entry) => entry.run_id === chosen.run_id)}
            count={interpretations.length}
            shown={results.length}
            ai={ai}
            confirmed={confirmed}
            controlled={complianceTier(project) === "controlled"}
            balance={balance?.amount ?? null}
            arm={arm}
            armedKey={armedKey}
          />
        </>
      )}
      <div className="note">
        记录 {"{included_figures[], included_tables[], theme, interpretations[]{run_id, agent_call_id}}"}；补跑 = C09 <code>mode=extend</code>，不作废已有结果。
      </div>
    </CardFrame>
  );
}

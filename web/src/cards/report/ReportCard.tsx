import { patchCard } from "../../projects/model";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { readInterpretations } from "../results/interpretation";
import { CollapsedBar } from "../shared/CollapsedBar";
import { complianceTier } from "../shared/compliance";
import { EngineErrorBox, JobProgress } from "../shared/EngineWidgets";
import { useAnnounceCard } from "../shared/hooks";
import type { CardProps } from "../types";
import { finishReport, reselectFigures } from "./card";
import { NarrativeNotes } from "./NarrativeNotes";
import { ReportOutline } from "./ReportOutline";
import { ReportResult } from "./ReportResult";
import { ReportSettingsForm } from "./ReportSettingsForm";
import { reportValidation, supplementSummary } from "./settings";
import { useArtifacts, useReportGeneration } from "./useReportGeneration";

const SETTINGS_HELD_BY_JOB = "设置已锁定：引擎里仍有按这些设置开始的报告作业，重试会跟进它并照此记录。";

/** C12: the report's settings, the optional AI narrative, and the engine's report job with its files. */
export function ReportCard(props: CardProps) {
  const { project, card, update, balance } = props;
  const artifacts = useArtifacts(project.id);
  const gen = useReportGeneration(props, artifacts.artifacts);
  const [arm, armedKey] = useTwoClickConfirm();
  const { state, phase } = gen;
  const { settings } = state;
  const confirmed = card.status === "confirmed";
  const busy = phase !== "idle";
  const problem = reportValidation(settings);
  const edit = (fields: Record<string, unknown>) => update(patchCard(card.id, { data: fields }));
  useAnnounceCard(card.id, card.title, update);

  if (state.collapsed && !confirmed) {
    return (
      <CollapsedBar label="报告生成（已收起）" onExpand={() => edit({ collapsed: false })}>
        <span>
          📝 C12 报告生成 · {state.report === null ? "待生成" : `v${state.version} 已生成`}
          {busy && " · 生成中…"}
        </span>
        <span className="grow" />
      </CollapsedBar>
    );
  }

  // A kept job is only followed, its narrative already paid for: no charge to consent to.
  const paysNothing = gen.jobKept || !settings.narrative_ai;
  const canGenerate = !confirmed && !busy && problem === null && (paysNothing || (gen.consent && !gen.short));
  const generateLabel = busy ? "生成中…" : state.report === null ? "生成报告" : `重新生成 → v${state.version + 1}`;
  const footer = confirmed ? (
    <span className="note">本卡已完成，报告 v{state.version} 与决策已入库。</span>
  ) : (
    <CardFooter
      consent={
        settings.narrative_ai
          ? {
              checked: gen.consent,
              onChange: gen.setConsent,
              disabled: busy,
              label: `我知悉 AI 叙述段按实际用量计费且不退${state.report === null ? "" : "；重新生成会新起 report_version，旧文件不删"}`,
            }
          : undefined
      }
    >
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "gen", () => void gen.generate())}
        className={canGenerate ? "btn pri" : "btn pri dis"}
        disabled={!canGenerate}
        title={problem ?? undefined}
        label={generateLabel}
        armedLabel="再次点击确认生成"
      />
      {state.report !== null && (
        <>
          <button type="button" className="btn" disabled={busy} onClick={() => update(reselectFigures(card))}>
            改选图表 → C11
          </button>
          <button type="button" className="btn" disabled={busy} onClick={() => update(finishReport(card, state.version))}>
            完成
          </button>
        </>
      )}
      <button type="button" className="later" onClick={() => edit({ collapsed: true })}>
        稍后（收起）
      </button>
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} footer={footer}>
      <div className="note">
        agent <code>report_writer</code>（仅叙述段）· Methods 与数据处理章由 <code>decision_log</code> 确定性拼装，不经 LLM ·
        <code> POST /local/projects/{project.id}/report</code>
      </div>
      {gen.jobKept && !busy && !confirmed && <div className="note">{SETTINGS_HELD_BY_JOB}</div>}
      <ReportSettingsForm settings={settings} decisions={project.decisions.length} locked={busy || confirmed || gen.jobKept} onChange={edit} />
      <NarrativeNotes
        on={settings.narrative_ai}
        controlled={complianceTier(project) === "controlled"}
        notes={state.notes}
        short={gen.short}
        balance={balance?.amount ?? null}
        estimate={gen.estimate}
      />
      {problem !== null && <div className="flash warn">{problem}</div>}
      <ReportOutline
        settings={settings}
        figures={state.figures}
        tables={state.tables}
        interpretations={readInterpretations(card.data.interpretations).length}
        supplement={supplementSummary(project)}
        artifacts={artifacts.artifacts}
        artifactError={artifacts.error}
        onReload={() => void artifacts.load()}
      />
      {phase === "narrative" && <BusyChip label={`report_writer 正在写「${gen.section ?? ""}」…`} />}
      {phase === "report" && <JobProgress job={gen.job} label="本机正在合成 DOCX / PDF（图按 dpi 重渲染）" />}
      {state.error !== null && !confirmed && !busy && (
        <EngineErrorBox
          err={state.error}
          onRetry={() => {
            edit({ error: null });
            void gen.generate();
          }}
          retryHeldBy={gen.retryHeldBy}
        />
      )}
      {state.report !== null && (
        <ReportResult
          report={state.report}
          reportId={state.reportId}
          version={state.version}
          narrative={state.narrative}
          projectCharged={project.chargedCny}
          projectId={project.id}
          toast={props.toast}
        />
      )}
      <div className="note">
        记录 {"{dpi, formats, language, theme, narrative_ai, report_version, output_files[]{path, sha256, size}, decision_log_max_seq}"}
        ；stage=reported；已出报告后改选图表直接重生成新版本。
      </div>
    </CardFrame>
  );
}

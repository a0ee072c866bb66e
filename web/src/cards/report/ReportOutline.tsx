import { BusyChip } from "../../widgets/BusyChip";
import { KeyValue } from "../../widgets/KeyValue";
import type { ErrorRecord } from "../shared/contextBudget";
import { EngineErrorBox } from "../shared/EngineWidgets";
import { estimateReportMb, formatEstimateMb, supplementSentence, type ProjectArtifact, type ReportSettings, type SupplementSummary } from "./settings";

export interface ReportOutlineProps {
  readonly settings: ReportSettings;
  readonly figures: readonly string[];
  readonly tables: readonly string[];
  readonly interpretations: number;
  readonly supplement: SupplementSummary | null;
  readonly artifacts: readonly ProjectArtifact[] | null;
  readonly artifactError: ErrorRecord | null;
  readonly onReload: () => void;
}

const SHOWN_NAMES = 6;

function nameLine(ids: readonly string[], artifacts: readonly ProjectArtifact[], unit: string): string {
  const names = ids.slice(0, SHOWN_NAMES).map((id) => artifacts.find((artifact) => artifact.artifact_id === id)?.name || id);
  const more = ids.length > SHOWN_NAMES ? " …" : "";
  return `${ids.length} ${unit}${ids.length > 0 ? ` · ${names.join("、")}${more}` : ""}`;
}

/** The chapters the report will have, the supplementary-table note, and what goes in with its size. */
export function ReportOutline({ settings, figures, tables, interpretations, supplement, artifacts, artifactError, onReload }: ReportOutlineProps) {
  const joined = supplement === null ? "" : `，含补充表聚合 +${supplement.n_added} 列`;
  const estimate = artifacts === null ? null : estimateReportMb(artifacts, figures, tables, settings);
  return (
    <>
      <h4>SECTIONS_PREVIEW · 八章 + 附录</h4>
      <div className="note">
        1 背景与问题（C01）· 2 数据来源与队列（C02/C03）· 3 数据处理（C05–C07{joined}）· 4 描述统计（C08）· 5 统计方法（C09，决策行按 seq 拼装）· 6 结果（C11：
        {figures.length} 图 {tables.length} 表）· 7 AI 解读（{interpretations} 段，标注「AI 生成」）· 8 局限与合规声明 · 附录 decision_log
        {settings.include_decision_log ? " ✓" : " ✗"} / 环境版本 / checksums
      </div>
      {supplement !== null && (
        <div className="flash" data-testid="report-supplement">
          <span className="tagm acc">方法章 · 补充表聚合</span> {supplementSentence(supplement, settings.language)}
          <div className="note mono">
            溯源：raw {supplement.raw_dataset_id ?? "—"} → supplemented {supplement.supplemented_dataset_id ?? "—"} → cleaned{" "}
            {supplement.cleaned_dataset_id ?? "—"}（随 <code>decision_log[cleaning_plan].choice</code> 进附录）
          </div>
        </div>
      )}
      <h4>纳入图表</h4>
      {artifactError !== null && <EngineErrorBox err={artifactError} onRetry={onReload} />}
      {artifacts === null && artifactError === null && <BusyChip label="正在读取产物清单…" />}
      {artifacts !== null && (
        <>
          <KeyValue label="figures" value={nameLine(figures, artifacts, "张")} />
          <KeyValue label="tables" value={nameLine(tables, artifacts, "件")} />
        </>
      )}
      <KeyValue label="est_size" value={`≈ ${formatEstimateMb(estimate)} MB（估算，${settings.dpi} dpi）`} />
    </>
  );
}

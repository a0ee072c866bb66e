import { formatCny } from "../../widgets/format";
import type { ToastFn } from "../../widgets/toasts";
import { KeyValue } from "../../widgets/KeyValue";
import { ReportFiles } from "./ReportFiles";
import { readOutputFiles } from "./settings";

export interface ReportResultProps {
  readonly report: Readonly<Record<string, unknown>>;
  readonly reportId: string | null;
  readonly version: number;
  readonly narrative: Readonly<Record<string, unknown>> | null;
  readonly projectCharged: number;
  readonly projectId: string;
  readonly toast: ToastFn;
}

/** The last generated version: its id, the project's total cost, its files and where they live. */
export function ReportResult({ report, reportId, version, narrative, projectCharged, projectId, toast }: ReportResultProps) {
  const sections = narrative === null ? [] : Object.keys(narrative);
  return (
    <>
      <h4>
        已生成 · report_version v{version} <span className="lc confirmed">reported</span>
      </h4>
      <KeyValue label="report_id" value={<span className="mono">{reportId ?? "—"}</span>} />
      <div data-testid="report-cost-summary">
        <KeyValue label="本项目累计" value={formatCny(projectCharged)} />
      </div>
      <ReportFiles files={readOutputFiles(report)} projectId={projectId} toast={toast} />
      {sections.length > 0 && (
        <div className="note">
          AI 叙述段已写入 <code>spec.narrative</code>：{sections.join(" / ")}（报告中标注「AI 生成」）。
        </div>
      )}
      <div className="note">
        产物目录 <code>reports/{reportId ?? "—"}/</code>（一版一目录，旧版保留）；重新生成 → v{version + 1}。
      </div>
    </>
  );
}

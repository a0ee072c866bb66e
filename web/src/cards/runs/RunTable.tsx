import { Fragment, useState } from "react";
import { ProgressBar } from "../../widgets/ProgressBar";
import { formatEta, formatMemory, isEnded, runPercent, statusChip, type RunRecord } from "./progress";

export interface RunTableProps {
  readonly runs: readonly RunRecord[];
  readonly cancelling: string | null;
  readonly onCancel: (runId: string) => void;
}

function toneOf(run: RunRecord) {
  if (run.status === "succeeded") return "ok";
  return run.status === "failed" ? "warn" : undefined;
}

/** One row per run, with its log one at a time. */
export function RunTable({ runs, cancelling, onCancel }: RunTableProps) {
  const [openLog, setOpenLog] = useState<string | null>(null);
  return (
    <div className="tblwrap">
      <table className="run-table">
        <thead>
          <tr>
            <th>run</th>
            <th>status</th>
            <th className="progress-col">progress</th>
            <th>stage</th>
            <th>eta</th>
            <th>rss_peak</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {runs.map((run) => {
            const chip = statusChip(run.status);
            const percent = run.status === "succeeded" ? 100 : runPercent(run.progress);
            const ended = isEnded(run.status);
            return (
              <Fragment key={run.run_id}>
                <tr className="row" data-run={run.run_id}>
                  <td>
                    <div className="clamp">
                      <b>{run.family}</b> · <code>{run.model_id}</code>
                    </div>
                    <div className="note mono clamp">
                      {run.run_id} · {run.job_type}
                    </div>
                  </td>
                  <td>
                    <span className={`st ${chip.chip}`}>{chip.text}</span>
                    {run.error_code !== null && run.error_code !== "" && (
                      <div>
                        <code>{run.error_code}</code>
                      </div>
                    )}
                  </td>
                  <td>
                    <ProgressBar percent={percent} tone={toneOf(run)} label={`${run.run_id} 进度`} />
                    <span className="note num">{percent}%</span>
                  </td>
                  <td>{run.stage === "" ? "—" : <code>{run.stage}</code>}</td>
                  <td className="num">{ended ? "—" : formatEta(run.eta_s)}</td>
                  <td className="num">{formatMemory(run.rss_peak_mb)}</td>
                  <td>
                    <span className="minibtns">
                      {!ended && (
                        <button type="button" className="minibtn" disabled={cancelling !== null} onClick={() => onCancel(run.run_id)}>
                          {cancelling === run.run_id ? "取消中…" : "取消"}
                        </button>
                      )}
                      <button type="button" className="minibtn" onClick={() => setOpenLog(openLog === run.run_id ? null : run.run_id)}>
                        {openLog === run.run_id ? "收起日志" : "日志"}
                      </button>
                    </span>
                  </td>
                </tr>
                {openLog === run.run_id && (
                  <tr>
                    <td colSpan={7}>
                      <pre className="code runlog">{run.log_tail.length === 0 ? "（暂无日志）" : run.log_tail.join("\n")}</pre>
                    </td>
                  </tr>
                )}
              </Fragment>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

import { memo } from "react";
import { formatMemory } from "../runs/progress";
import { formatCoef, formatInterval, formatMetric, formatP, type CoefRow, type ResultTable, type RunResult } from "./rules";

export interface RunTablesProps {
  readonly result: RunResult;
  /** Every table of the shown runs, to name a coefficient table by its artifact. */
  readonly allTables: readonly ResultTable[];
  readonly includedTables: readonly string[];
}

/** A coefficient table's rows, as many as the model has terms: they render again only for another table. */
const CoefRows = memo(function CoefRows({ rows }: { readonly rows: readonly CoefRow[] }) {
  return (
    <tbody>
      {rows.length === 0 ? (
        <tr>
          <td colSpan={5}>（空表）</td>
        </tr>
      ) : (
        rows.map((row, rowIndex) => (
          <tr key={rowIndex} className="row">
            <td className="mono">{row.term}</td>
            <td className="num">{formatCoef(row.estimate, 3)}</td>
            <td className="num">{formatCoef(row.or_or_beta, 3)}</td>
            <td className="num">{formatInterval(row.ci_low, row.ci_high)}</td>
            <td className="num">{formatP(row.p)}</td>
          </tr>
        ))
      )}
    </tbody>
  );
});

/** A run's line, its metrics and its coefficient tables. */
export function RunTables({ result, allTables, includedTables }: RunTablesProps) {
  const metrics = result.metrics_table;
  return (
    <>
      <div className="kvline">
        <span>run</span>
        <span className="mono">
          {result.run_id} · {result.job_type}
          {result.rss_peak_mb !== null && ` · rss_peak ${formatMemory(result.rss_peak_mb)}`}
        </span>
      </div>
      <h4>METRICS_TABLE</h4>
      {metrics.length === 0 ? (
        <div className="note">（无指标）</div>
      ) : (
        <div className="tblwrap">
          <table>
            <thead>
              <tr>
                {metrics.map((metric, index) => (
                  <th key={index}>{metric.metric}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              <tr>
                {metrics.map((metric, index) => (
                  <td key={index} className="num">
                    {formatMetric(metric.value)}
                  </td>
                ))}
              </tr>
            </tbody>
          </table>
        </div>
      )}
      {result.coef_tables.map((table, index) => {
        const name = allTables.find((candidate) => candidate.artifact_id === table.artifact_id)?.name ?? table.artifact_id;
        return (
          <div key={index} className="coef">
            <h4>
              COEF_TABLE {result.coef_tables.length > 1 && `#${index + 1} `}
              {table.artifact_id !== "" && (
                <>
                  · <code>{name}</code>
                  {includedTables.includes(table.artifact_id) && <span className="tagm inc">进报告 ✓</span>}
                </>
              )}
            </h4>
            <div className="tblwrap">
              <table className="ruled">
                <thead>
                  <tr>
                    <th>term</th>
                    <th>estimate</th>
                    <th>OR / β</th>
                    <th>95% CI</th>
                    <th>p</th>
                  </tr>
                </thead>
                <CoefRows rows={table.rows} />
              </table>
            </div>
          </div>
        );
      })}
    </>
  );
}

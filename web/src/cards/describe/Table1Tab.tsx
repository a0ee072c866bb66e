import { memo } from "react";
import { artifactCaption } from "../shared/artifacts";
import { formatCount } from "../shared/text";
import type { ToastFn } from "../../widgets/toasts";
import { useRowsAfterPaint } from "../../widgets/useRowsAfterPaint";
import { ArtifactLink } from "./FigureTile";
import type { Table1 } from "./result";
import type { DescribeControls } from "./useDescribe";

/**
 * The table itself, which a wide dataset makes hundreds of rows long: it
 * renders again only for another result, and its rows past the first screen
 * come once the card has been painted.
 */
const Table1Table = memo(function Table1Table({ table1, groupLabels }: { readonly table1: Table1; readonly groupLabels: readonly string[] }) {
  const shown = useRowsAfterPaint(table1.rows.length);
  return (
    <div className="tblwrap t1">
      <table data-testid="table1">
        <thead>
          <tr>
            <th>变量</th>
            <th>水平</th>
            <th>总体</th>
            {groupLabels.map((label, k) => (
              <th key={k}>{label}</th>
            ))}
            <th>p / 注</th>
          </tr>
        </thead>
        <tbody>
          {table1.rows.slice(0, shown).map((row, index) => (
            <tr key={index} className="row">
              <td className="mono">{row.variable}</td>
              <td>{row.level ?? <span className="dim">—</span>}</td>
              <td>{row.overall}</td>
              {row.groups.map((value, k) => (
                <td key={k}>{value}</td>
              ))}
              <td className="dim">{row.p_or_note}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
});

/** Table 1, overall and per group, and the tables that can go into the report. */
export function Table1Tab({ controls, projectId, toast }: {
  readonly controls: DescribeControls;
  readonly projectId: string;
  readonly toast: ToastFn;
}) {
  const { view, groupBy, selections } = controls;
  if (view === null) return null;
  const { table1 } = view;
  return (
    <>
      <h4>
        TABLE 1 · {groupBy === null ? "总体" : `按 ${groupBy} 分组`}
        {table1.weighted && "（加权）"} · {formatCount(table1.rows.length)} 行
      </h4>
      <Table1Table table1={table1} groupLabels={view.groupLabels} />
      {view.tables.map((table) => (
        <label key={table.artifact_id} className="ck">
          <input
            type="checkbox"
            checked={selections.selected_tables.includes(table.artifact_id)}
            onChange={(event) => controls.select("table", table.artifact_id, event.target.checked)}
          />
          <code className="mono">{table.artifact_id}</code> · {artifactCaption(table)} 进报告 ·{" "}
          <ArtifactLink projectId={projectId} artifact={table} toast={toast}>
            下载
          </ArtifactLink>
        </label>
      ))}
    </>
  );
}

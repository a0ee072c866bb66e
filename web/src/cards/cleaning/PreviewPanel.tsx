import { previewHeading, sampleTable, type CleaningPreview } from "./preview";

/** The trial run's effect and its sample rows, which stay on this machine. */
export function PreviewPanel({ preview }: { readonly preview: CleaningPreview }) {
  const table = sampleTable(preview);
  return (
    <div data-testid="clean-preview">
      <h4>{previewHeading(preview)}</h4>
      <div className="pillrow">
        {Object.entries(preview.per_rule_affected).map(([rule, rows]) => (
          <span key={rule} className="tagm">
            {rule} · {rows} 行
          </span>
        ))}
      </div>
      {table !== null && (
        <>
          <div className="note">{table.note}</div>
          <div className="tblwrap sample-rows">
            <table>
              <thead>
                <tr>
                  {table.columns.map((column) => (
                    <th key={column}>{column}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {table.rows.map((row, index) => (
                  <tr key={index}>
                    {row.map((cell, column) => (
                      <td key={column}>{cell === null ? <span className="dim">NULL</span> : cell}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
    </div>
  );
}

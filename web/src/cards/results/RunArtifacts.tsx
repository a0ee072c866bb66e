import type { ToastFn } from "../../widgets/toasts";
import { artifactCaption } from "../shared/artifacts";
import { EngineFileLink } from "../shared/EngineFileLink";
import { EngineApi } from "../shared/engineApi";
import { ThemeSelect } from "./ThemeSelect";
import { formatFileSize, toggleIncluded, type JournalTheme, type RunResult } from "./rules";

export interface RunArtifactsProps {
  readonly result: RunResult;
  readonly allFigures: number;
  readonly figures: readonly string[];
  readonly tables: readonly string[];
  readonly theme: JournalTheme;
  readonly locked: boolean;
  readonly projectId: string;
  readonly toast: ToastFn;
  readonly onChange: (fields: Record<string, unknown>) => void;
}

/** A run's figures as thumbnails and its result tables, each with its report checkbox. */
export function RunArtifacts({ result, allFigures, figures, tables, theme, locked, projectId, toast, onChange }: RunArtifactsProps) {
  const mine = (ids: readonly string[], list: readonly { artifact_id: string }[]) => list.filter((item) => ids.includes(item.artifact_id)).length;
  return (
    <>
      <div className="flex">
        <h4 className="grow">
          FIGURES · 已选 {mine(figures, result.figures)}/{result.figures.length}（本页）· 全部 {figures.length}/{allFigures}
        </h4>
        <label className="note" htmlFor={`theme-${result.run_id}`}>
          期刊主题
        </label>
        <ThemeSelect id={`theme-${result.run_id}`} value={theme} locked={locked} onChoose={(chosen) => onChange({ theme: chosen })} />
      </div>
      {result.figures.length === 0 ? (
        <div className="note">（本 run 无图）</div>
      ) : (
        <div className="figgrid">
          {result.figures.map((figure) => {
            const on = figures.includes(figure.artifact_id);
            return (
              <div key={figure.artifact_id} className={on ? "fig on" : "fig"}>
                <EngineFileLink
                  className="th"
                  title={`${figure.caption_zh} · 新窗口看原图`}
                  projectId={projectId}
                  artifactId={figure.artifact_id}
                  name={figure.name}
                  addExtension
                  figureCaption={artifactCaption(figure)}
                  toast={toast}
                >
                  {figure.thumb ? (
                    <img src={EngineApi.artifactUrl(projectId, figure.artifact_id, "thumb")} alt={figure.caption_zh} loading="lazy" />
                  ) : (
                    "🖼️"
                  )}
                </EngineFileLink>
                <div className="cap cap-row">
                  <input
                    type="checkbox"
                    title="进报告"
                    checked={on}
                    disabled={locked}
                    onChange={() => onChange({ included_figures: toggleIncluded(figures, figure.artifact_id) })}
                  />
                  <span className="grow" title={figure.caption_zh}>
                    {figure.name}
                  </span>
                  <span className="note">
                    {figure.dpi === null ? "—" : `${figure.dpi} dpi`}
                    {!figure.rerenderable && " 🔒"}
                  </span>
                </div>
              </div>
            );
          })}
        </div>
      )}
      <h4>
        TABLES · 已选 {mine(tables, result.tables)}/{result.tables.length}（本页）
      </h4>
      {result.tables.length === 0 ? (
        <div className="note">（本 run 无表）</div>
      ) : (
        result.tables.map((table) => {
          const ext = table.path_ext === "" ? "csv" : table.path_ext;
          return (
            <div key={table.artifact_id} className="li">
              <input
                type="checkbox"
                aria-label={table.name}
                checked={tables.includes(table.artifact_id)}
                disabled={locked}
                onChange={() => onChange({ included_tables: toggleIncluded(tables, table.artifact_id) })}
              />
              <span className="grow mono">{table.name}</span>
              {table.caption_zh !== "" && <span>{table.caption_zh}</span>}
              <span className="dim">{formatFileSize(table.size_bytes)}</span>
              <EngineFileLink className="minibtn" projectId={projectId} artifactId={table.artifact_id} name={`${table.name}.${ext}`} download toast={toast}>
                {ext} ↓
              </EngineFileLink>
            </div>
          );
        })
      )}
      {result.warnings.length > 0 && (
        <div className="flash warn">
          {result.warnings.map((warning, index) => (
            <div key={index}>⚠ {warning}</div>
          ))}
        </div>
      )}
    </>
  );
}

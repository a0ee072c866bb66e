import { memo, useMemo, useState, type ReactNode } from "react";
import { ProgressBar } from "../../widgets/ProgressBar";
import type { ToastFn } from "../../widgets/toasts";
import { useStableHandler } from "../../widgets/useStableHandler";
import type { Artifact } from "../shared/artifacts";
import { formatPercent, ratePercent } from "../shared/text";
import { FigureTile } from "./FigureTile";
import { TABS, artifactLookup, isStrongCorrelation, tabCount, type TabId } from "./result";
import { Table1Tab } from "./Table1Tab";
import type { DescribeControls } from "./useDescribe";

interface TabProps {
  readonly controls: DescribeControls;
  readonly projectId: string;
  readonly toast: ToastFn;
  /** The result's figures and tables by id. */
  readonly artifacts: ReadonlyMap<string, Artifact>;
  /** The figures that go into the report. */
  readonly selectedFigures: ReadonlySet<string>;
  /** Puts a figure into the report or takes it out; the same function at every render. */
  readonly onSelect: (artifactId: string, on: boolean) => void;
}

/** A tile and its box; of hundreds of tiles, only the one whose box changed renders again. */
const SelectableTile = memo(function SelectableTile({ projectId, toast, artifact, selected, onSelect }: {
  readonly projectId: string;
  readonly toast: ToastFn;
  readonly artifact: Artifact;
  readonly selected: boolean;
  readonly onSelect: (artifactId: string, on: boolean) => void;
}) {
  return <FigureTile projectId={projectId} artifact={artifact} toast={toast} selected={selected} onSelect={(on) => onSelect(artifact.artifact_id, on)} />;
});

/** The tile of one listed artifact, with the box that puts it into the report. */
function Tile({ projectId, toast, artifacts, selectedFigures, onSelect, artifactId }: TabProps & { readonly artifactId: string | null }) {
  const artifact = artifactId === null ? undefined : artifacts.get(artifactId);
  if (artifact === undefined) return null;
  const selected = selectedFigures.has(artifact.artifact_id);
  return <SelectableTile projectId={projectId} toast={toast} artifact={artifact} selected={selected} onSelect={onSelect} />;
}

function Distributions(props: TabProps) {
  const { controls } = props;
  const figures = controls.view?.figures ?? [];
  return (
    <>
      <h4>
        分布 · distributions[] / figures[]（已选 {controls.selections.selected_figures.length}/{figures.length}）· 勾选即进报告 · 点图看原图
      </h4>
      {figures.length === 0 && <div className="note">引擎未产出分布图。</div>}
      <div className="figgrid">
        {figures.map((figure) => (
          <Tile key={figure.artifact_id} {...props} artifactId={figure.artifact_id} />
        ))}
      </div>
    </>
  );
}

function Correlations(props: TabProps) {
  const { controls } = props;
  const { correlation, table1 } = controls.view ?? { correlation: null, table1: null };
  if (correlation === null || table1 === null) return null;
  return (
    <>
      <h4>
        相关 · {correlation.method}
        {table1.weighted && "（加权）"} · top {correlation.pairs.length}
      </h4>
      <div className="tblwrap corr">
        <table data-testid="correlations">
          <thead>
            <tr>
              <th>变量 A</th>
              <th>变量 B</th>
              <th>r</th>
            </tr>
          </thead>
          <tbody>
            {correlation.pairs.length === 0 && (
              <tr>
                <td colSpan={3}>无数值列对</td>
              </tr>
            )}
            {correlation.pairs.map((pair, index) => (
              <tr key={index} className="row">
                <td className="mono">{pair.a}</td>
                <td className="mono">{pair.b}</td>
                <td className={isStrongCorrelation(pair.r) ? "num warn" : "num"}>{pair.r.toFixed(2)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="figgrid">
        <Tile {...props} artifactId={correlation.artifact_id} />
      </div>
      <div className="note">|r| ≥ 0.8 标橙：C09 勿同入主模型。</div>
    </>
  );
}

function Missingness(props: TabProps) {
  const { controls } = props;
  const entries = controls.view?.missingness.by_column ?? [];
  const missing = entries.filter((entry) => entry.rate > 0);
  return (
    <>
      <h4>缺失 · missingness.by_column（当前版本）· {missing.length} 列有缺失</h4>
      {missing.length === 0 && (
        <div className="note">
          当前版本无缺失{entries.length > 0 && `（引擎报告的 ${entries.length} 列缺失率均为 0）`}。
        </div>
      )}
      {missing.map((entry) => (
        <div key={entry.column} className="missing-entry">
          <div className="flex tight">
            <b className="mono">{entry.column}</b>
            <span className="num">{formatPercent(entry.rate)}</span>
          </div>
          <ProgressBar percent={ratePercent(entry.rate)} label={`${entry.column} 缺失率`} />
        </div>
      ))}
      {missing.length > 0 && missing.length < entries.length && <div className="note">其余 {entries.length - missing.length} 列无缺失。</div>}
      <div className="figgrid">
        <Tile {...props} artifactId={controls.view?.missingness.pattern_artifact ?? null} />
      </div>
    </>
  );
}

function Warnings({ controls }: TabProps) {
  const warnings = controls.view?.warnings ?? [];
  return (
    <>
      <h4>警告 · warnings[]（只带列名与统计量）</h4>
      {warnings.length === 0 && <div className="note">无警告。</div>}
      {warnings.map((warning, index) => (
        <div key={index} className="flex tight">
          <span className="ic warn">⚠</span>
          {warning}
        </div>
      ))}
    </>
  );
}

const CONTENT: Readonly<Record<TabId, (props: TabProps) => ReactNode>> = {
  table1: Table1Tab,
  dist: Distributions,
  corr: Correlations,
  missing: Missingness,
  warn: Warnings,
};

/** The result's tabs, Table 1 first. */
export function DescribeTabs(props: Omit<TabProps, "artifacts" | "selectedFigures" | "onSelect">) {
  const [tab, setTab] = useState<TabId>("table1");
  const view = props.controls.view;
  const artifacts = useMemo(() => (view === null ? new Map<string, Artifact>() : artifactLookup(view)), [view]);
  const onSelect = useStableHandler((artifactId: string, on: boolean) => props.controls.select("figure", artifactId, on));
  if (view === null) return null;
  const Content = CONTENT[tab];
  const selectedFigures = new Set(props.controls.selections.selected_figures);
  return (
    <>
      <div className="steptabs describe-tabs" role="tablist">
        {TABS.map(({ id, label }) => {
          const count = tabCount(view, id);
          return (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "steptab on" : "steptab"} onClick={() => setTab(id)}>
              {label}
              {count !== null && <span className="cnt">{count}</span>}
            </button>
          );
        })}
      </div>
      <Content {...props} artifacts={artifacts} selectedFigures={selectedFigures} onSelect={onSelect} />
    </>
  );
}

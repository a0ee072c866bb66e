/**
 * Rules of the results card: reading run results, which runs are shown, the
 * default choice of figures and tables, number formats, and what goes on to
 * the report.
 */
import type { Project } from "../../projects/model";
import { asFiniteNumber, asObject, asObjectList, asText, asTextList } from "../../values";
import { readRuns } from "../runs/progress";
import { formatCount } from "../shared/text";
import type { StoredInterpretation } from "./interpretation";

export interface Metric {
  readonly metric: string;
  readonly value: unknown;
}

export interface CoefRow {
  readonly term: string;
  readonly estimate: unknown;
  readonly or_or_beta: unknown;
  readonly ci_low: unknown;
  readonly ci_high: unknown;
  readonly p: unknown;
}

export interface CoefTable {
  readonly artifact_id: string;
  readonly rows: readonly CoefRow[];
}

export interface Figure {
  readonly artifact_id: string;
  readonly name: string;
  readonly caption_zh: string;
  readonly thumb: boolean;
  readonly dpi: number | null;
  readonly rerenderable: boolean;
}

export interface ResultTable {
  readonly artifact_id: string;
  readonly name: string;
  readonly caption_zh: string;
  readonly size_bytes: number | null;
  readonly path_ext: string;
}

export interface RunResult {
  readonly run_id: string;
  readonly family: string;
  readonly job_type: string;
  readonly model_id: string;
  readonly rss_peak_mb: number | null;
  readonly metrics_table: readonly Metric[];
  readonly coef_tables: readonly CoefTable[];
  readonly figures: readonly Figure[];
  readonly tables: readonly ResultTable[];
  readonly warnings: readonly string[];
  readonly interpretation_input: Readonly<Record<string, unknown>>;
}

export const JOURNAL_THEMES = ["auto", "nature", "ieee", "ssci", "lancet"] as const;
export type JournalTheme = (typeof JOURNAL_THEMES)[number];

export function readRunResult(value: unknown): RunResult {
  const source = asObject(value) ?? {};
  return {
    run_id: asText(source.run_id),
    family: asText(source.family),
    job_type: asText(source.job_type),
    model_id: asText(source.model_id),
    rss_peak_mb: asFiniteNumber(source.rss_peak_mb),
    metrics_table: asObjectList(source.metrics_table).map((entry) => ({ metric: asText(entry.metric), value: entry.value })),
    coef_tables: asObjectList(source.coef_tables).map((table) => ({
      artifact_id: asText(table.artifact_id),
      rows: asObjectList(table.rows).map((row) => ({
        term: asText(row.term),
        estimate: row.estimate,
        or_or_beta: row.or_or_beta,
        ci_low: row.ci_low,
        ci_high: row.ci_high,
        p: row.p,
      })),
    })),
    figures: asObjectList(source.figures).map((figure) => ({
      artifact_id: asText(figure.artifact_id),
      name: asText(figure.name),
      caption_zh: asText(figure.caption_zh),
      thumb: figure.thumb === true,
      dpi: asFiniteNumber(figure.dpi),
      rerenderable: figure.rerenderable === true,
    })),
    tables: asObjectList(source.tables).map((table) => ({
      artifact_id: asText(table.artifact_id),
      name: asText(table.name),
      caption_zh: asText(table.caption_zh),
      size_bytes: asFiniteNumber(table.size_bytes),
      path_ext: asText(table.path_ext),
    })),
    warnings: asTextList(source.warnings),
    interpretation_input: asObject(source.interpretation_input) ?? {},
  };
}

export function readTheme(value: unknown): JournalTheme {
  return (JOURNAL_THEMES as readonly unknown[]).includes(value) ? (value as JournalTheme) : "auto";
}

/** The run ids to show: the succeeded ones, else the batch, else null for every succeeded run. */
export function idsToShow(succeededIds: readonly string[], runIds: readonly string[]): readonly string[] | null {
  if (succeededIds.length > 0) return succeededIds;
  return runIds.length > 0 ? runIds : null;
}

/** The succeeded runs to read, in the run list's order. */
export function shownRunIds(runList: unknown, ids: readonly string[] | null): string[] {
  const wanted = ids === null ? null : new Set(ids);
  return readRuns(runList)
    .filter((run) => run.status === "succeeded" && (wanted === null || wanted.has(run.run_id)))
    .map((run) => run.run_id);
}

/** Figures named "main" in any case, else all; every table. */
export function defaultInclusion(results: readonly RunResult[]): { figures: string[]; tables: string[] } {
  const figures = results.flatMap((result) => result.figures);
  const main = figures.filter((figure) => figure.name.toLowerCase().includes("main"));
  return {
    figures: (main.length > 0 ? main : figures).map((figure) => figure.artifact_id),
    tables: results.flatMap((result) => result.tables.map((table) => table.artifact_id)),
  };
}

export function toggleIncluded(included: readonly string[], id: string): string[] {
  return included.includes(id) ? included.filter((item) => item !== id) : [...included, id];
}

export function formatMetric(value: unknown): string {
  if (value === undefined || value === null) return "—";
  if (typeof value === "number") return Number.isInteger(value) ? formatCount(value) : value.toFixed(3);
  if (typeof value === "string") return value;
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

const GROUPED = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });

/** A coefficient number: grouped from 1,000 on, else with the given decimals. */
export function formatCoef(value: unknown, decimals: number): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  return Math.abs(value) >= 1000 ? GROUPED.format(value) : value.toFixed(decimals);
}

export function formatInterval(low: unknown, high: unknown): string {
  if ((low === null || low === undefined) && (high === null || high === undefined)) return "—";
  return `${formatCoef(low, 2)} – ${formatCoef(high, 2)}`;
}

export function formatP(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  if (value < 0.001) return "<.001";
  return value.toFixed(3).replace(/^(-?)0\./, "$1.");
}

export function formatFileSize(bytes: number | null): string {
  if (bytes === null || !Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Keeps the first occurrence of each id. */
export function mergeUnique(first: readonly string[], second: readonly string[]): string[] {
  return [...new Set([...first, ...second])];
}

/** The figures and tables the last confirmed descriptive statistics card chose. */
export function describeSelections(project: Project): { figures: string[]; tables: string[] } {
  const card = project.cards.filter((c) => c.kind === "describe" && c.status === "confirmed").at(-1);
  return { figures: asTextList(card?.data.selected_figures), tables: asTextList(card?.data.selected_tables) };
}

export interface ResultsDecisionInput {
  readonly results: readonly RunResult[];
  readonly figures: readonly string[];
  readonly tables: readonly string[];
  readonly theme: JournalTheme;
  readonly interpretations: readonly StoredInterpretation[];
}

export function resultsRationale({ results, figures, tables, theme, interpretations }: ResultsDecisionInput): string {
  const runs = results.map((result) => `${result.family}·${result.model_id}`).join("、");
  return `结果图表：${runs}；纳入报告 ${figures.length} 图、${tables.length} 表，期刊主题 ${theme}；AI 解读 ${interpretations.length} 次。`;
}

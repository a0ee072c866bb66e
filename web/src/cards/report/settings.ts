/**
 * Rules of the report card: how stored settings read, validation, the size
 * estimate, the report request, output files and the supplementary-table
 * sentence of the methods chapter.
 */
import type { CardData, DecisionEntry, Project } from "../../projects/model";
import { asFiniteNumber, asList, asObject, asObjectList, asText, nonEmptyText, textOrNull, type PlainObject } from "../../values";
import { formatFileSize, readTheme, type JournalTheme } from "../results/rules";

export type ReportLanguage = "zh" | "en";
export type ReportDpi = 300 | 450 | 600;

export interface ReportFormats {
  readonly docx: boolean;
  readonly pdf: boolean;
  readonly tables_bundle: boolean;
  readonly tiff_bundle: boolean;
}

export interface ReportSettings {
  readonly title: string;
  readonly language: ReportLanguage;
  readonly dpi: ReportDpi;
  readonly formats: ReportFormats;
  readonly theme: JournalTheme;
  readonly include_decision_log: boolean;
  readonly narrative_ai: boolean;
}

export interface OutputFile {
  readonly path: string;
  readonly name: string;
  readonly sha256: string;
  readonly size: number;
  readonly kind: string;
  readonly artifact_id: string | null;
  readonly skipped_reason: string | null;
}

export interface ProjectArtifact {
  readonly artifact_id: string;
  readonly kind: string;
  readonly name: string;
  readonly caption_zh: string;
  readonly size_bytes: number;
  readonly dpi: number | null;
  readonly rerenderable: boolean;
}

export function readReportSettings(data: CardData, projectName: string): ReportSettings {
  const formats = asObject(data.formats) ?? {};
  return {
    title: asText(data.title, projectName),
    language: data.language === "en" ? "en" : "zh",
    dpi: data.dpi === 450 || data.dpi === 600 ? data.dpi : 300,
    formats: {
      docx: formats.docx !== false,
      pdf: formats.pdf !== false,
      tables_bundle: formats.tables_bundle !== false,
      tiff_bundle: formats.tiff_bundle === true,
    },
    theme: readTheme(data.theme),
    include_decision_log: data.include_decision_log !== false,
    narrative_ai: data.narrative_ai === true,
  };
}

/** What a report job keeps beside its id: the settings it was started with, by which its outcome is recorded. */
export function reportJobParams(settings: ReportSettings): PlainObject {
  return { settings: { ...settings, formats: { ...settings.formats } } };
}

/**
 * The settings a kept report job was started with. A job kept without them
 * (by an earlier version, which kept only whether it carried a narrative)
 * reads as the card's settings with that narrative choice.
 */
export function reportJobSettings(params: PlainObject, card: ReportSettings, projectName: string): ReportSettings {
  const started = asObject(params.settings);
  return started === null ? { ...card, narrative_ai: params.narrative === true } : readReportSettings(started, projectName);
}

/** The stored version, else the report's, else 0. */
export function reportVersion(data: CardData): number {
  return asFiniteNumber(data.version) ?? asFiniteNumber(asObject(data.report)?.version) ?? 0;
}

export function reportValidation(settings: ReportSettings): string | null {
  if (settings.title.trim() === "") return "标题不能为空";
  if (!Object.values(settings.formats).some(Boolean)) return "至少勾选一种输出格式";
  return null;
}

export function readArtifacts(project: unknown): ProjectArtifact[] {
  return asObjectList(asObject(project)?.artifacts).flatMap((item) => {
    const id = textOrNull(item.artifact_id);
    if (id === null) return [];
    return [{
      artifact_id: id,
      kind: asText(item.kind),
      name: asText(item.name),
      caption_zh: asText(item.caption_zh),
      size_bytes: asFiniteNumber(item.size_bytes) ?? 0,
      dpi: asFiniteNumber(item.dpi),
      rerenderable: item.rerenderable === true,
    }];
  });
}

const BASE_BYTES = 409_600;
const MIB = 1_048_576;

/** The report's expected size in MB from the included artifacts and chosen formats. */
export function estimateReportMb(
  artifacts: readonly ProjectArtifact[],
  figures: readonly string[],
  tables: readonly string[],
  settings: Pick<ReportSettings, "dpi" | "formats">,
): number {
  const { formats, dpi } = settings;
  const copies = (formats.docx ? 1 : 0) + (formats.pdf ? 1 : 0) + (formats.tiff_bundle ? 2.5 : 0);
  const figureIds = new Set(figures);
  const tableIds = new Set(tables);
  let bytes = BASE_BYTES;
  for (const artifact of artifacts) {
    if (figureIds.has(artifact.artifact_id)) {
      const scale = artifact.rerenderable ? (dpi / (artifact.dpi ?? 300)) ** 2 : 1;
      bytes += artifact.size_bytes * scale * copies;
    } else if (tableIds.has(artifact.artifact_id)) {
      bytes += artifact.size_bytes * (formats.tables_bundle ? 2 : 1);
    }
  }
  return bytes / MIB;
}

export function formatEstimateMb(mb: number | null): string {
  if (mb === null) return "—";
  return mb < 0.1 ? "<0.1" : mb.toFixed(1);
}

export function readOutputFiles(report: unknown): OutputFile[] {
  return asObjectList(asObject(report)?.output_files).map((item) => {
    const path = asText(item.path);
    return {
      path,
      name: asText(item.name, path),
      sha256: asText(item.sha256),
      size: asFiniteNumber(item.size) ?? 0,
      kind: asText(item.kind, "file"),
      artifact_id: nonEmptyText(item.artifact_id),
      skipped_reason: nonEmptyText(item.skipped_reason),
    };
  });
}

const FILE_ICONS: Readonly<Record<string, string>> = {
  docx: "📄", pdf: "📕", html: "🌐", zip: "🗜️", tables: "🗜️", tables_bundle: "🗜️", bundle: "🗜️",
  tiff: "🖼️", tiff_bundle: "🖼️", report: "📄",
};

export function fileIcon(kind: string): string {
  return Object.hasOwn(FILE_ICONS, kind) ? FILE_ICONS[kind] : "📎";
}

/** A report file's size; an unknown size is stored as 0 and reads as "—". */
export function formatReportFileSize(bytes: number): string {
  return bytes > 0 ? formatFileSize(bytes) : "—";
}

export function shortHash(hash: string): string {
  if (hash === "") return "—";
  return hash.length <= 16 ? hash : `${hash.slice(0, 8)}…${hash.slice(-6)}`;
}

export interface ReportRequestInput {
  readonly settings: ReportSettings;
  readonly figures: readonly string[];
  readonly tables: readonly string[];
  readonly decisions: readonly DecisionEntry[];
  readonly narrative: Readonly<Record<string, string>> | null;
  readonly reportId: string | null;
}

export function reportRequestBody({ settings, figures, tables, decisions, narrative, reportId }: ReportRequestInput) {
  return {
    title: settings.title,
    language: settings.language,
    dpi: settings.dpi,
    formats: { ...settings.formats },
    theme: settings.theme,
    included_figures: [...figures],
    included_tables: [...tables],
    decision_log: decisions.map((decision) => ({ ...decision })),
    narrative,
    include_decision_log: settings.include_decision_log,
    ...(reportId === null ? {} : { report_id: reportId }),
  };
}

export function reportRationale(version: number, settings: ReportSettings): string {
  return `报告 v${version} 以 ${settings.language} 生成，图像 ${settings.dpi} dpi，主题 ${settings.theme}。`;
}

/** The summary after a generation: the output kinds, or "已生成" without files. */
export function reportSummary(version: number, files: readonly OutputFile[]): string {
  return `报告 v${version} · ${files.length === 0 ? "已生成" : files.map((file) => file.kind).join(" / ")}`;
}

export interface SupplementTable {
  readonly template_id: string;
  readonly join_level: string | null;
  readonly n_units_matched: number | null;
}

export interface SupplementSummary {
  readonly n_added: number;
  readonly truncated: number;
  readonly n_leakage: number;
  readonly tables: readonly SupplementTable[];
  readonly raw_dataset_id: string | null;
  readonly supplemented_dataset_id: string | null;
  readonly cleaned_dataset_id: string | null;
}

/** What the latest cleaning decision says of a supplementary-table join; null when it added nothing. */
export function supplementSummary(project: Pick<Project, "decisions">): SupplementSummary | null {
  const decision = project.decisions.filter((entry) => entry.cardType === "cleaning_plan").at(-1);
  const choice = decision?.choice ?? {};
  const supplement = asObject(choice.supplement);
  const added = asFiniteNumber(supplement?.n_added);
  if (supplement === null || added === null || added <= 0) return null;
  return {
    n_added: added,
    truncated: asFiniteNumber(supplement.truncated) ?? 0,
    n_leakage: asList(supplement.excluded_leakage).length,
    // The cleaning decision writes a null reason for a joined table.
    tables: asObjectList(supplement.tables)
      .filter((table) => nonEmptyText(table.skipped_reason) === null)
      .map((table) => ({
        template_id: asText(table.template_id),
        join_level: textOrNull(table.join_level),
        n_units_matched: asFiniteNumber(table.n_units_matched),
      })),
    raw_dataset_id: nonEmptyText(choice.raw_dataset_id),
    supplemented_dataset_id: nonEmptyText(choice.supplemented_dataset_id),
    cleaned_dataset_id: nonEmptyText(choice.output_dataset_id),
  };
}

const JOIN_LEVELS: Readonly<Record<ReportLanguage, Readonly<Record<string, string>> & { readonly other: string }>> = {
  en: { admission: " (per admission)", group: " (per patient)", other: " (per unit)" },
  zh: { admission: "（逐住院）", group: "（逐个体）", other: "（逐分析单位）" },
};

export function supplementSentence(summary: SupplementSummary, language: ReportLanguage): string {
  const levels = JOIN_LEVELS[language];
  const names = summary.tables.map((table) => {
    const dot = table.template_id.indexOf(".");
    const level = table.join_level === "admission" || table.join_level === "group" ? levels[table.join_level] : levels.other;
    return `${table.template_id.slice(dot + 1)}${level}`;
  });
  const count = summary.tables.length;
  if (language === "en") {
    const leakage = summary.n_leakage > 0 ? `; ${summary.n_leakage} outcome-like aggregate(s) were flagged as ignore` : "";
    const cut = summary.truncated > 0 ? `; ${summary.truncated} column(s) were truncated by the column cap` : "";
    return (
      `Before cleaning, ${count} supplementary table(s) (${names.join(", ")}) were aggregated per analysis unit and ` +
      `left-joined to the main table, adding ${summary.n_added} columns${leakage}${cut}.`
    );
  }
  const leakage = summary.n_leakage > 0 ? `，其中 ${summary.n_leakage} 列疑似结局泄漏标记为 ignore` : "";
  const cut = summary.truncated > 0 ? `，超出上限截断 ${summary.truncated} 列` : "";
  return `清洗前先将 ${count} 张补充表（${names.join("、")}）按分析单位聚合并左连接到主表，新增 ${summary.n_added} 列${leakage}${cut}。`;
}

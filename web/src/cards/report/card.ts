/**
 * The report card's data and the changes it makes: a generated version with
 * its decision, reselecting figures through a new results card, finishing.
 */
import {
  addDecision,
  addMessage,
  advanceStage,
  isoNow,
  nextSeq,
  patchCard,
  type Card,
  type CardData,
  type Project,
} from "../../projects/model";
import { asFiniteNumber, asObject, asTextList, textOrNull } from "../../values";
import { newResultsCard } from "../constructors";
import { interpretationsOf } from "../results/interpretation";
import { addCharge, announceCard, insertAnnounced, withLatestCard } from "../shared/cardOps";
import { contextOf } from "../shared/context";
import { readErrorRecord, type ErrorRecord } from "../shared/contextBudget";
import {
  readOutputFiles,
  readReportSettings,
  reportRationale,
  reportSummary,
  reportVersion,
  type ReportSettings,
} from "./settings";

export interface ReportCardState {
  readonly settings: ReportSettings;
  readonly runIds: readonly string[];
  readonly figures: readonly string[];
  readonly tables: readonly string[];
  readonly report: Readonly<Record<string, unknown>> | null;
  readonly reportId: string | null;
  readonly version: number;
  readonly narrative: Readonly<Record<string, unknown>> | null;
  readonly notes: Readonly<Record<string, unknown>> | null;
  readonly error: ErrorRecord | null;
  readonly collapsed: boolean;
  readonly parentCardId: string | null;
}

export function readReportCard(data: CardData, projectName: string): ReportCardState {
  const report = asObject(data.report);
  return {
    settings: readReportSettings(data, projectName),
    runIds: asTextList(data.run_ids),
    figures: asTextList(data.included_figures),
    tables: asTextList(data.included_tables),
    report,
    reportId: textOrNull(report?.report_id),
    version: reportVersion(data),
    narrative: asObject(data.narrative),
    notes: asObject(data.narrative_context_notes),
    error: readErrorRecord(data.error),
    collapsed: data.collapsed === true,
    parentCardId: textOrNull(data.parent_card_id),
  };
}

export interface GeneratedReport {
  readonly card: Card;
  /** The settings the report job was started with. */
  readonly settings: ReportSettings;
  readonly result: unknown;
  readonly narrative: Readonly<Record<string, string>> | null;
  /** This generation's narrative charge, or 0. */
  readonly narrativeCharge: number;
}

/** The version a report job produced: its own number, else one past the card's. */
export function generatedVersion(result: unknown, previous: number): number {
  return asFiniteNumber(asObject(result)?.version) ?? previous + 1;
}

/** Writes a generated version: the card, its decision, the stage and a message, in one change. */
export function recordReport({ card, settings, result, narrative, narrativeCharge }: GeneratedReport): (project: Project) => Project {
  return (project) => {
    const state = readReportCard(card.data, project.name);
    const report = asObject(result) ?? {};
    const version = generatedVersion(report, state.version);
    const files = readOutputFiles(report);
    const charge = settings.narrative_ai ? (narrativeCharge > 0 ? narrativeCharge : card.chargedCny) : null;
    const maxSeq = nextSeq(project.decisions) - 1;
    let next = patchCard(card.id, {
      stage: "reported",
      status: "awaiting_user",
      data: {
        report,
        version,
        narrative,
        narrative_pending: null,
        narrative_pending_charges: null,
        error: null,
        summary: reportSummary(version, files),
      },
    })(project);
    next = announceCard(next, card);
    next = addDecision(next, {
      cardType: "report_gen",
      stage: "reported",
      source: "user",
      chargedCny: charge,
      rationale: reportRationale(version, settings),
      choice: {
        report_id: textOrNull(report.report_id),
        report_version: version,
        dpi: settings.dpi,
        formats: { ...settings.formats },
        language: settings.language,
        theme: settings.theme,
        narrative_ai: settings.narrative_ai,
        include_decision_log: settings.include_decision_log,
        included_figures: [...state.figures],
        included_tables: [...state.tables],
        output_files: files.map(({ path, name, sha256, size, kind }) => ({ path, name, sha256, size, kind })),
        decision_log_max_seq: maxSeq,
        narrative_sections: narrative === null ? [] : Object.keys(narrative),
        charged_cny: charge ?? 0,
      },
    });
    next = advanceStage(next, "reported");
    const names = files.length === 0 ? (textOrNull(report.report_id) ?? "") : files.map((file) => file.name).join("、");
    return addMessage(next, "system", `报告 v${version} 已生成：${names}`);
  };
}

/** One narrative section as its paid answer came back. */
export interface PaidSection {
  readonly id: string;
  readonly text: string;
  /** What the platform charged for it, 0 when it named nothing. */
  readonly charge: number;
  /** The context budget's note of the call, or null. */
  readonly note: string | null;
}

/**
 * Books a section's charge and keeps its text as pending the moment it
 * arrives, so a later failure of another section or of the report job never
 * loses what was paid for, and the next attempt does not pay for it again.
 */
export function keepPaidSection(cardId: string, section: PaidSection): (project: Project) => Project {
  return withLatestCard(cardId, (card, project) => {
    const texts = { ...asObject(card.data.narrative_pending), [section.id]: section.text };
    const charges = { ...asObject(card.data.narrative_pending_charges), [section.id]: section.charge };
    const notes: Record<string, unknown> = { ...asObject(card.data.narrative_context_notes) };
    if (section.note === null) delete notes[section.id];
    else notes[section.id] = section.note;
    const data = {
      narrative_pending: texts,
      narrative_pending_charges: charges,
      narrative_context_notes: Object.keys(notes).length === 0 ? null : notes,
    };
    return patchCard(cardId, { data })(addCharge(project, cardId, section.charge));
  });
}

/** Reopens the results with this card's choices; this card stays open until that one is confirmed. */
export function reselectFigures(card: Card): (project: Project) => Project {
  return (project) => {
    const state = readReportCard(card.data, project.name);
    const base = newResultsCard(contextOf(card), state.runIds, state.runIds, state.parentCardId ?? card.id);
    const results: Card = {
      ...base,
      data: {
        ...base.data,
        included_figures: [...state.figures],
        included_tables: [...state.tables],
        theme: state.settings.theme,
        interpretations: interpretationsOf(card.data),
      },
    };
    const next = insertAnnounced(project, results);
    return addMessage(next, "system", "改选图表：重开 C11（当前选择已带入），确认后生成新的 C12");
  };
}

export function finishReport(card: Card, version: number, at = isoNow()): (project: Project) => Project {
  return (project) => addMessage(patchCard(card.id, { status: "confirmed", resolvedAt: at })(project), "system", `C12 已完成：报告 v${version}`);
}

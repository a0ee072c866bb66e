/**
 * The AI-written sections of the report: what each call sees (digests and
 * aggregates, never rows), and reuse of texts already paid for.
 */
import type { DecisionEntry } from "../../projects/model";
import { asFiniteNumber, asList, asObject, asText } from "../../values";
import { PROMPT_RESERVE_STEP, utf8Bytes } from "../shared/contextBudget";
import { roundCents } from "../shared/cost";
import type { ProjectArtifact, ReportLanguage, SupplementSummary } from "./settings";
import { supplementSentence } from "./settings";

export const NARRATIVE_AGENT = "report_writer";

export const NARRATIVE_SECTIONS = [
  { id: "abstract", label: "摘要", brief: "结构化摘要（背景 / 方法 / 结果 / 结论），≤6 段、≤300 字" },
  { id: "discussion", label: "讨论", brief: "讨论：主要发现与已有认识的关系、机制解释的边界、局限与下一步，≤6 段" },
] as const;

export type NarrativeSection = (typeof NARRATIVE_SECTIONS)[number];
export const NARRATIVE_PROTECTED_KEYS = ["section_id", "title", "language", "question", "figure_table_index"];

export function sectionLabel(id: string): string {
  return NARRATIVE_SECTIONS.find((section) => section.id === id)?.label ?? id;
}

export function sectionPrompt(section: NarrativeSection, language: ReportLanguage): string {
  const tongue = language === "en" ? "Write in English." : "用中文。";
  return (
    `你是科研报告撰写助手。只依据给定的决策日志摘要、指标表与 AI 解读写「${section.label}」一章（${section.brief}）。` +
    `${tongue}不得编造输入中没有的数字、PRISMA 或 IRB；不写标题，直接输出正文段落。`
  );
}

export function sectionReserve(section: NarrativeSection, language: ReportLanguage): number {
  return utf8Bytes(sectionPrompt(section, language)) + PROMPT_RESERVE_STEP;
}

/** The sections paid for and not yet used in a report: each one's text and the charge it cost. */
export interface PendingNarrative {
  readonly texts: Readonly<Record<string, string>>;
  readonly charges: Readonly<Record<string, number>>;
}

/**
 * What the card keeps of paid sections. A section whose call answered counts,
 * even with an empty text: it was paid for, and asking again would pay twice.
 */
export function pendingNarrative(data: Readonly<Record<string, unknown>>): PendingNarrative {
  const stored = asObject(data.narrative_pending) ?? {};
  const charged = asObject(data.narrative_pending_charges) ?? {};
  const texts: Record<string, string> = {};
  const charges: Record<string, number> = {};
  for (const section of NARRATIVE_SECTIONS) {
    const text = stored[section.id];
    if (typeof text !== "string") continue;
    texts[section.id] = text;
    charges[section.id] = asFiniteNumber(charged[section.id]) ?? 0;
  }
  return { texts, charges };
}

/** The sections that still need a paid call. */
export function missingSections(pending: PendingNarrative): NarrativeSection[] {
  return NARRATIVE_SECTIONS.filter((section) => !Object.hasOwn(pending.texts, section.id));
}

/** The stored texts when every section has one; null means some section must be written. */
export function reusablePending(value: unknown): Record<string, string> | null {
  const pending = pendingNarrative({ narrative_pending: value });
  return missingSections(pending).length === 0 ? { ...pending.texts } : null;
}

export const RETRY_NEEDS_CONSENT = "重试会新发起付费的 AI 叙述段，请先勾选下方的计费确认";
export const RETRY_NEEDS_BALANCE = "余额不足以新发起付费的 AI 叙述段，请先充值";

export interface RetryGate {
  /** The card holds a report job started earlier: the retry follows it, its narrative already paid for. */
  readonly jobKept: boolean;
  readonly narrativeOn: boolean;
  /** The card's `narrative_pending`. */
  readonly pending: unknown;
  readonly consent: boolean;
  readonly short: boolean;
}

/**
 * Why the error box's retry must wait, or null. The retry skips the second
 * click, but one that pays for new sections passes the generate button's
 * gates: the consent tick and a balance that is not short.
 */
export function retryHold({ jobKept, narrativeOn, pending, consent, short }: RetryGate): string | null {
  if (jobKept || !narrativeOn || reusablePending(pending) !== null) return null;
  if (short) return RETRY_NEEDS_BALANCE;
  return consent ? null : RETRY_NEEDS_CONSENT;
}

/**
 * The narrative a report job was started with: with narrative, the paid
 * sections kept on the card (they stay there until the report is recorded)
 * and their summed charge; without, none.
 */
export function keptNarrative(
  data: Readonly<Record<string, unknown>>,
  withNarrative: boolean,
): { readonly texts: Record<string, string> | null; readonly charge: number } {
  if (!withNarrative) return { texts: null, charge: 0 };
  const pending = pendingNarrative(data);
  return { texts: { ...pending.texts }, charge: narrativeCharge(pending.charges) };
}

/** What the narrative of a report cost: the sum of its sections' charges. */
export function narrativeCharge(charges: Readonly<Record<string, number>>): number {
  return Object.values(charges).reduce((sum, charge) => sum + charge, 0);
}

/** Two sections at the per-call estimate, to whole cents; null while there is none. */
export function narrativeEstimate(perCall: number | null): number | null {
  return perCall === null ? null : roundCents(perCall * NARRATIVE_SECTIONS.length);
}

export interface NarrativeRun {
  readonly run_id: string;
  /** The engine's run result, or null when it could not be read. */
  readonly result: unknown;
}

export interface NarrativeInputSource {
  readonly title: string;
  readonly language: ReportLanguage;
  readonly question: string;
  readonly decisions: readonly DecisionEntry[];
  readonly runs: readonly NarrativeRun[];
  readonly interpretations: unknown;
  readonly artifacts: readonly ProjectArtifact[];
  readonly included: ReadonlySet<string>;
  readonly supplement: SupplementSummary | null;
}

export function narrativeInput(source: NarrativeInputSource): Record<string, unknown> {
  const input: Record<string, unknown> = {
    title: source.title,
    language: source.language,
    question: source.question,
    decision_log_digest: source.decisions.map((decision) => ({
      seq: decision.seq,
      card_type: decision.cardType,
      stage: decision.stage,
      source: decision.source,
      rationale: decision.rationale,
    })),
    runs: source.runs.map(({ run_id, result }) => {
      const read = asObject(result);
      if (read === null) return { family: "?", model_id: run_id, metrics_table: [], warnings: [] };
      return {
        family: asText(read.family),
        model_id: asText(read.model_id),
        metrics_table: asList(read.metrics_table),
        warnings: asList(read.warnings),
      };
    }),
    ai_interpretations: Object.entries(asObject(source.interpretations) ?? {}).map(([runId, entry]) => ({
      run_id: runId,
      text: asText(asObject(entry)?.text),
    })),
    figure_table_index: source.artifacts
      .filter((artifact) => source.included.has(artifact.artifact_id))
      .map((artifact) => ({ artifact_id: artifact.artifact_id, kind: artifact.kind, title_zh: artifact.caption_zh })),
  };
  if (source.supplement !== null) {
    input.supplementary_aggregation = {
      n_added: source.supplement.n_added,
      n_leakage_ignored: source.supplement.n_leakage,
      truncated: source.supplement.truncated,
      tables: source.supplement.tables,
      sentence: supplementSentence(source.supplement, source.language),
    };
  }
  return input;
}

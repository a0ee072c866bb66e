/**
 * Rules of the run progress card: the engine's run records, their display
 * formats, batch figures, and what is written once every run has ended.
 */
import type { NewDecision } from "../../projects/model";
import { asFiniteNumber, asList, asObject, asText, asTextList, textOrNull } from "../../values";
import { formatCount, ratePercent } from "../shared/text";

export interface RunRecord {
  readonly run_id: string;
  readonly family: string;
  readonly job_type: string;
  readonly model_id: string;
  readonly status: string;
  readonly progress: unknown;
  readonly stage: string;
  readonly eta_s: number | null;
  readonly rss_peak_mb: number | null;
  readonly error_code: string | null;
  readonly log_tail: readonly string[];
}

const STATUS_CHIPS: Readonly<Record<string, { readonly chip: string; readonly text: string; readonly ended: boolean }>> = {
  created: { chip: "pend", text: "已建", ended: false },
  queued: { chip: "pend", text: "排队", ended: false },
  running: { chip: "acc", text: "运行中", ended: false },
  succeeded: { chip: "inc", text: "成功", ended: true },
  failed: { chip: "exc", text: "失败", ended: true },
  cancelled: { chip: "unc", text: "已取消", ended: true },
};

export const POLL_MS = 3_000;
export const HIDDEN_POLL_MS = 8_000;

/** Every status the engine may invent counts as ended. */
const knownStatus = (status: string) => (Object.hasOwn(STATUS_CHIPS, status) ? STATUS_CHIPS[status] : undefined);

export function isEnded(status: string): boolean {
  return knownStatus(status)?.ended ?? true;
}

export function statusChip(status: string): { readonly chip: string; readonly text: string } {
  const known = knownStatus(status);
  return known === undefined ? { chip: "pend", text: status } : { chip: known.chip, text: known.text };
}

export function readRuns(answer: unknown): RunRecord[] {
  return asList(asObject(answer)?.runs).flatMap((value) => {
    const source = asObject(value);
    const id = textOrNull(source?.run_id);
    if (source === null || id === null) return [];
    return [{
      run_id: id,
      family: asText(source.family),
      job_type: asText(source.job_type),
      model_id: asText(source.model_id),
      status: asText(source.status),
      progress: source.progress,
      stage: asText(source.stage),
      eta_s: asFiniteNumber(source.eta_s),
      rss_peak_mb: asFiniteNumber(source.rss_peak_mb),
      error_code: textOrNull(source.error_code),
      log_tail: asTextList(source.log_tail),
    }];
  });
}

/** The runs of the batch; an empty batch watches every run. */
export function keepBatch(runs: readonly RunRecord[], batch: readonly string[]): RunRecord[] {
  if (batch.length === 0) return [...runs];
  const wanted = new Set(batch);
  return runs.filter((run) => wanted.has(run.run_id));
}

/** A fraction up to 1, a percentage above it; clamped and whole. */
export function runPercent(progress: unknown): number {
  const percent = ratePercent(asFiniteNumber(progress) ?? 0);
  return Math.round(Math.min(100, Math.max(0, percent)));
}

export function formatEta(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "—";
  if (seconds < 60) return `${Math.max(0, Math.round(seconds))} s`;
  return `${Math.round(seconds / 60)} min`;
}

export function formatMemory(megabytes: number | null): string {
  return megabytes === null ? "—" : `${formatCount(Math.round(megabytes))} MB`;
}

export interface BatchFigures {
  readonly total: number;
  readonly done: number;
  readonly failed: number;
  readonly active: number;
  readonly overall: number;
  readonly remaining: number | null;
}

export function batchFigures(runs: readonly RunRecord[]): BatchFigures {
  const active = runs.filter((run) => !isEnded(run.status));
  const etas = active.map((run) => run.eta_s).filter((eta): eta is number => eta !== null);
  const sum = runs.reduce((total, run) => total + (isEnded(run.status) ? 100 : runPercent(run.progress)), 0);
  return {
    total: runs.length,
    done: runs.filter((run) => run.status === "succeeded").length,
    failed: runs.filter((run) => run.status === "failed" || run.status === "cancelled").length,
    active: active.length,
    overall: runs.length === 0 ? 0 : Math.round(sum / runs.length),
    remaining: etas.length === 0 ? null : Math.max(...etas),
  };
}

/** True when the poll's batch is complete: not empty and every run ended. */
export function isBatchSettled(batch: readonly RunRecord[]): boolean {
  return batch.length > 0 && batch.every((run) => isEnded(run.status));
}

function runRationale(run: RunRecord, seed: number | null): string {
  const parts = [
    seed === null ? "" : `种子 ${seed}`,
    run.rss_peak_mb === null ? "" : `峰值内存 ${formatMemory(run.rss_peak_mb)}`,
    run.error_code === null || run.error_code === "" ? "" : `error_code ${run.error_code}`,
  ].filter((part) => part !== "");
  const detail = parts.length === 0 ? "" : `（${parts.join("，")}）`;
  return `${run.model_id} 运行 ${run.status}${detail}。`;
}

/** One decision row per run of the settled batch. */
export function runDecisions(batch: readonly RunRecord[], seed: number | null, parentCardId: string | null): NewDecision[] {
  return batch.map((run) => ({
    cardType: "run_progress",
    stage: "analyzed",
    source: "system",
    chargedCny: null,
    rationale: runRationale(run, seed),
    choice: {
      run_id: run.run_id,
      family: run.family,
      job_type: run.job_type,
      model_id: run.model_id,
      status: run.status,
      seed,
      rss_peak_mb: run.rss_peak_mb,
      error_code: run.error_code,
      parent_card_id: parentCardId,
      actor: "system",
    },
  }));
}

export interface ResultsHandOver {
  readonly runIds: readonly string[];
  readonly succeededIds: readonly string[];
}

/** The runs the results card shows: the batch, or in an extension every run of the project. */
export function resultsHandOver(batch: readonly RunRecord[], all: readonly RunRecord[], extend: boolean): ResultsHandOver {
  const runs = extend ? all : batch;
  return {
    runIds: runs.map((run) => run.run_id),
    succeededIds: runs.filter((run) => run.status === "succeeded").map((run) => run.run_id),
  };
}

/**
 * The AI method proposal: what is asked (a schema summary and the engine's
 * verdicts, never a cell value), how the answer is read, and how it pre-fills
 * the user's choices.
 */
import type { ComplianceTier } from "../shared/compliance";
import type { ErrorRecord } from "../shared/contextBudget";
import { amountOrNull, asFiniteNumber, asList, asObject, asText, asTextList, nonEmptyText, type PlainObject } from "../../values";
import {
  type ColumnRoles,
  type EngineColumn,
  type FamilyCandidate,
  type MethodCandidates,
  type MethodSelection,
  type RunSplit,
} from "./rules";

export interface ProposedAnalysis {
  readonly analysis_id: string;
  readonly priority: string;
  readonly family: string;
  readonly job_type: string;
  readonly model_ids: readonly string[];
  readonly target: string | null;
  readonly feature_columns: readonly string[];
  readonly rationale_zh: string;
  readonly expected_outputs_zh: readonly string[];
  readonly blockers_zh: readonly string[];
  readonly test_size: number | null;
}

export interface MethodProposal {
  readonly analyses: readonly ProposedAnalysis[];
  readonly excluded: readonly { readonly family: string; readonly reason_zh: string }[];
  readonly questions: readonly string[];
}

const KNOWN_TASK_TYPES: ReadonlySet<string> = new Set([
  "binary_classification", "multiclass_classification", "regression", "survival", "forecasting", "causal_ate",
  "clustering", "dimensionality_reduction", "anomaly_detection", "bayesian_regression", "association", "text_topics",
]);

export const PROPOSAL_KEY_PREFIX = "mp";
const GOAL_LIMIT = 4_000;
/** Failures after which the platform may still replay the first request, so its key is kept. */
const REPLAYABLE_CODES: ReadonlySet<string> = new Set(["request_in_progress", "timeout", "network_error"]);
export const PROPOSAL_RESERVE = 160;
export const PROPOSAL_PROTECTED_KEYS = ["schema_summary", "compliance", "operation"];

/** The members of an analysis that the platform's answer nests and the stored proposal keeps flat. */
interface AnalysisDetails {
  readonly target?: unknown;
  readonly feature_columns?: unknown;
  readonly blockers_zh?: unknown;
  readonly test_size?: unknown;
}

function readAnalysis(source: PlainObject, position: number, details: AnalysisDetails): ProposedAnalysis {
  return {
    analysis_id: asText(source.analysis_id, `a${position}`),
    priority: asText(source.priority, "secondary"),
    family: asText(source.family),
    job_type: asText(source.job_type),
    model_ids: asTextList(source.model_ids),
    target: nonEmptyText(details.target),
    feature_columns: asTextList(details.feature_columns),
    rationale_zh: asText(source.rationale_zh),
    expected_outputs_zh: asTextList(source.expected_outputs_zh),
    blockers_zh: asTextList(details.blockers_zh),
    test_size: asFiniteNumber(details.test_size),
  };
}

/** The object members of a list of analyses, each read with its position counting from 1. */
function readAnalyses(value: unknown, read: (source: PlainObject, position: number) => ProposedAnalysis): ProposedAnalysis[] {
  return asList(value).flatMap((entry, index) => {
    const source = asObject(entry);
    return source === null ? [] : [read(source, index + 1)];
  });
}

/** The platform's answer: target and features under `task_spec`, blockers under `feasibility`, test size under `split`. */
export function parseMethodProposal(value: unknown): MethodProposal {
  const source = asObject(value) ?? {};
  const analyses = readAnalyses(source.analyses, (analysis, position) => {
    const task = asObject(analysis.task_spec);
    return readAnalysis(analysis, position, {
      target: task?.target,
      feature_columns: task?.feature_columns,
      blockers_zh: asObject(analysis.feasibility)?.blockers_zh,
      test_size: asObject(analysis.split)?.test_size,
    });
  });
  const excluded = asList(source.excluded_zh).flatMap((entry) => {
    if (typeof entry === "string") return [{ family: "", reason_zh: entry }];
    const item = asObject(entry);
    return item === null ? [] : [{ family: asText(item.family), reason_zh: asText(item.reason_zh) }];
  });
  return { analyses, excluded, questions: asTextList(source.questions_for_user_zh) };
}

/**
 * The proposal as the card stores it: the shape `parseMethodProposal` gives,
 * not the platform's answer, whose field names differ.
 */
export function readStoredProposal(value: unknown): MethodProposal | null {
  const source = asObject(value);
  if (source === null) return null;
  const excluded = asList(source.excluded).flatMap((entry) => {
    const item = asObject(entry);
    return item === null ? [] : [{ family: asText(item.family), reason_zh: asText(item.reason_zh) }];
  });
  return {
    analyses: readAnalyses(source.analyses, (analysis, position) => readAnalysis(analysis, position, analysis)),
    excluded,
    questions: asTextList(source.questions),
  };
}

/** Keeps the stored key only where the platform may replay the first request. */
export function proposalKeyFor(stored: unknown, hasProposal: boolean, lastError: ErrorRecord | null, fresh: () => string): string {
  const key = nonEmptyText(stored);
  const replayable = !hasProposal && lastError !== null && REPLAYABLE_CODES.has(lastError.code);
  return replayable && key !== null ? key : fresh();
}

export interface GoalInput {
  readonly question: string;
  readonly projectName: string;
  readonly taskTypes: readonly string[];
  readonly roles: ColumnRoles;
  readonly extend: boolean;
}

export function proposalGoal({ question, projectName, taskTypes, roles, extend }: GoalInput): string {
  const known = taskTypes.filter((type) => KNOWN_TASK_TYPES.has(type));
  const lines = [
    question.trim() === "" ? projectName : question.trim(),
    known.length > 0 ? `task_type 候选: ${known.join(", ")}` : "",
    roles.target === null ? "" : `target=${roles.target}`,
    roles.weight === null ? "" : `survey_design: weight=${roles.weight} psu=${roles.psu ?? "-"} strata=${roles.strata ?? "-"}`,
    extend ? "mode=extend：在已有结果之外补充其他方法" : "",
  ];
  return lines.filter((line) => line !== "").join("\n").slice(0, GOAL_LIMIT);
}

/** The request without its key: a schema summary, the engine's verdicts and the goal. */
export function proposalPayload(
  goal: string,
  nRows: number | null,
  columns: readonly EngineColumn[],
  candidates: MethodCandidates,
  tier: ComplianceTier,
): Record<string, unknown> {
  return {
    operation: "propose",
    goal,
    schema_summary: {
      n_rows: nRows ?? 0,
      columns: columns.map(({ name, dtype, n_missing, n_unique, is_target_candidate }) => ({
        name,
        dtype,
        n_missing,
        n_unique,
        is_target_candidate,
      })),
    },
    algorithm_feasibility: Object.fromEntries(candidates.families.map((family) => [family.family_id, family.feasibility])),
    compliance: { tier, llm_sample_values_allowed: false },
  };
}

/** The charge in a billing block or a refusal's detail: a number, or a text holding one. */
export function readCharge(value: unknown): number | null {
  return amountOrNull(asObject(value)?.charged_cny);
}

export interface ProposalOutcome {
  readonly selected: MethodSelection;
  readonly roles: ColumnRoles;
  readonly split: RunSplit;
}

const DESIGN_ENGINE_ROLES: ReadonlySet<string> = new Set(["id", "weight", "psu", "strata"]);

/** Pre-fills choices from the proposal; analyses the engine rules out or that name blockers are skipped. */
export function applyProposal(
  proposal: MethodProposal,
  families: readonly FamilyCandidate[],
  columns: readonly EngineColumn[],
  current: { readonly selected: MethodSelection; readonly roles: ColumnRoles; readonly split: RunSplit },
): ProposalOutcome {
  const names = new Set(columns.map((column) => column.name));
  const guarded = new Set<string>([
    ...[current.roles.weight, current.roles.psu, current.roles.strata].filter((name): name is string => name !== null),
    ...columns.filter((column) => DESIGN_ENGINE_ROLES.has(column.role)).map((column) => column.name),
  ]);
  const usable = (name: string) => names.has(name) && !guarded.has(name);
  const selection: Record<string, readonly string[]> = {};
  let roles = current.roles;
  let split = current.split;
  for (const analysis of proposal.analyses) {
    const family = families.find((candidate) => candidate.family_id === analysis.family);
    if (family === undefined || family.feasibility === "na" || analysis.blockers_zh.length > 0) continue;
    const offered = analysis.model_ids.filter((id) => family.models.some((model) => model.model_id === id));
    selection[family.family_id] = offered.length > 0 ? offered : family.models.slice(0, 1).map((model) => model.model_id);
    if (analysis.priority !== "primary" && roles.target !== null) continue;
    if (analysis.target !== null && usable(analysis.target)) roles = { ...roles, target: analysis.target };
    const features = analysis.feature_columns.filter((name) => usable(name) && name !== roles.target);
    if (features.length > 0) roles = { ...roles, features };
    if (analysis.test_size !== null && analysis.test_size > 0 && analysis.test_size < 1) {
      split = { ...split, test_size: analysis.test_size };
    }
  }
  return { selected: Object.keys(selection).length > 0 ? selection : current.selected, roles, split };
}

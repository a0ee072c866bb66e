/**
 * The rules of method selection: reading the engine's candidates, the
 * default choice, column roles and split as the user edits them, what may be
 * confirmed, and what is sent and recorded when runs start.
 */
import type { Project } from "../../projects/model";
import { asFiniteNumber, asList, asObject, asText, asTextList, isPlainObject, nonEmptyText, textOrNull } from "../../values";

export type Feasibility = "ok" | "weighted" | "limited" | "na";

export interface MethodModel {
  readonly model_id: string;
  readonly display_name: string;
  readonly params_mode: string;
  readonly requires: Readonly<Record<string, unknown>>;
}

export interface FamilyCandidate {
  readonly family_id: string;
  readonly label_zh: string;
  readonly job_type: string;
  readonly feasibility: Feasibility;
  readonly reason: string;
  readonly recommended: boolean;
  readonly est_runtime_s: number | null;
  readonly est_memory_mb: number | null;
  readonly models: readonly MethodModel[];
}

const ROLE_KEYS = ["target", "group", "time", "duration", "event", "treatment", "weight", "psu", "strata"] as const;
export type RoleKey = (typeof ROLE_KEYS)[number];
/** Design roles come from the survey design and are shown locked. */
export const DESIGN_ROLES = ["weight", "psu", "strata"] as const;
export const SELECT_ROLES = ["group", "time", "duration", "event", "treatment"] as const;
export const COLUMN_ROLE_NAMES = [
  "id", "time", "target", "feature", "weight", "psu", "strata", "group", "treatment", "duration", "event", "ignore",
] as const;

export type ColumnRoles = Readonly<Record<RoleKey, string | null>> & { readonly features: readonly string[] };

export interface RunSplit {
  readonly strategy: "holdout";
  readonly test_size: number;
  readonly stratified: boolean;
  readonly seed: number;
}

export interface MethodCandidates {
  readonly task_types: readonly string[];
  readonly families: readonly FamilyCandidate[];
  readonly column_roles: ColumnRoles;
  readonly memory_check: { readonly ok: boolean; readonly detail: string };
}

export interface EngineColumn {
  readonly name: string;
  readonly dtype: string;
  readonly n_missing: number | null;
  readonly n_unique: number | null;
  readonly is_target_candidate: boolean;
  readonly role: string;
}

export interface EngineDataset {
  readonly dataset_id: string;
  readonly label: string;
  readonly created_at: string;
  readonly stale: boolean;
  readonly columns: readonly EngineColumn[];
  readonly n_rows: number | null;
}

/** Family id → the chosen model ids; a family with none has no entry. */
export type MethodSelection = Readonly<Record<string, readonly string[]>>;

export interface ChosenModel {
  readonly family: string;
  readonly job_type: string;
  readonly model_id: string;
}

export interface RunRef {
  readonly family: string;
  readonly model_id: string;
}

export const FEASIBILITY_CHIPS: Readonly<Record<Feasibility, string>> = { ok: "inc", weighted: "acc", limited: "unc", na: "pend" };
const UNSUPERVISED_FAMILIES: ReadonlySet<string> = new Set(["clustering", "dimred", "anomaly", "text_topics"]);
const TARGET_OVERRIDE_FAMILIES: ReadonlySet<string> = new Set(["association", "ml_supervised"]);
const ML_SUPERVISED_MIN_ROWS = 200;
const DATASET_LABEL_PREFERENCE = ["features", "imputed", "cleaned", "supplemented", "raw", "aggregated"];
const DEFAULT_SPLIT_SEED = 20260910;

export function normalizeRoles(value: unknown): ColumnRoles {
  const source = asObject(value) ?? {};
  const roles = Object.fromEntries(ROLE_KEYS.map((key) => [key, nonEmptyText(source[key])])) as Record<RoleKey, string | null>;
  return { ...roles, features: asTextList(source.features) };
}

export function normalizeSplit(value: unknown): RunSplit {
  const source = asObject(value) ?? {};
  const size = asFiniteNumber(source.test_size);
  const seed = asFiniteNumber(source.seed);
  return {
    strategy: "holdout",
    test_size: size !== null && size > 0 && size < 1 ? size : 0.2,
    stratified: source.stratified !== false,
    seed: seed === null ? DEFAULT_SPLIT_SEED : Math.trunc(seed),
  };
}

function readModel(value: unknown): MethodModel | null {
  const source = asObject(value);
  const id = textOrNull(source?.model_id);
  if (source === null || id === null) return null;
  return {
    model_id: id,
    display_name: asText(source.display_name, id),
    params_mode: asText(source.params_mode),
    requires: asObject(source.requires) ?? {},
  };
}

function readFeasibility(value: unknown): Feasibility {
  return value === "ok" || value === "weighted" || value === "limited" ? value : "na";
}

export function readFamily(value: unknown): FamilyCandidate | null {
  const source = asObject(value);
  const id = textOrNull(source?.family_id);
  if (source === null || id === null) return null;
  return {
    family_id: id,
    label_zh: asText(source.label_zh, id),
    job_type: asText(source.job_type),
    feasibility: readFeasibility(source.feasibility),
    reason: asText(source.reason),
    recommended: source.recommended === true,
    est_runtime_s: asFiniteNumber(source.est_runtime_s),
    est_memory_mb: asFiniteNumber(source.est_memory_mb),
    models: asList(source.models).map(readModel).filter((model): model is MethodModel => model !== null),
  };
}

/** The candidates as the engine gave them, or as stored in the card. */
export function readCandidates(value: unknown): MethodCandidates | null {
  const source = asObject(value);
  if (source === null) return null;
  const memory = asObject(source.memory_check) ?? {};
  return {
    task_types: asTextList(source.task_types),
    families: asList(source.families).map(readFamily).filter((family): family is FamilyCandidate => family !== null),
    column_roles: normalizeRoles(source.column_roles),
    memory_check: { ok: memory.ok !== false, detail: asText(memory.detail, asText(memory.note)) },
  };
}

function readColumn(value: unknown): EngineColumn | null {
  const source = asObject(value);
  const name = textOrNull(source?.name);
  if (source === null || name === null) return null;
  return {
    name,
    dtype: asText(source.dtype),
    n_missing: asFiniteNumber(source.n_missing),
    n_unique: asFiniteNumber(source.n_unique),
    is_target_candidate: source.is_target_candidate === true,
    role: asText(source.role),
  };
}

export function readColumns(value: unknown): EngineColumn[] {
  return asList(value).map(readColumn).filter((column): column is EngineColumn => column !== null);
}

export function readDatasets(project: unknown): EngineDataset[] {
  return asList(asObject(project)?.datasets).flatMap((value) => {
    const source = asObject(value);
    const id = textOrNull(source?.dataset_id);
    if (source === null || id === null) return [];
    return [{
      dataset_id: id,
      label: asText(source.label),
      created_at: asText(source.created_at),
      stale: source.stale === true,
      columns: readColumns(source.columns),
      n_rows: asFiniteNumber(source.n_rows),
    }];
  });
}

/** The dataset to analyse: the card's own, else the newest of the most prepared label among the fresh ones. */
export function pickAnalysisDataset(datasets: readonly EngineDataset[], datasetId: string): EngineDataset | null {
  const own = datasets.find((dataset) => dataset.dataset_id === datasetId);
  if (own !== undefined) return own;
  const fresh = datasets.filter((dataset) => !dataset.stale);
  const pool = fresh.length > 0 ? fresh : datasets;
  for (const label of DATASET_LABEL_PREFERENCE) {
    const newest = pool
      .filter((dataset) => dataset.label === label)
      .reduce<EngineDataset | null>((best, next) => (best === null || next.created_at > best.created_at ? next : best), null);
    if (newest !== null) return newest;
  }
  return pool[0] ?? null;
}

export function readSelection(value: unknown): MethodSelection {
  const source = asObject(value) ?? {};
  return Object.fromEntries(Object.entries(source).map(([family, models]) => [family, asTextList(models)]));
}

export function readAlreadyRun(value: unknown): RunRef[] {
  return asList(value).flatMap((entry) => {
    const source = asObject(entry);
    const family = textOrNull(source?.family);
    const model = textOrNull(source?.model_id);
    return family !== null && model !== null ? [{ family, model_id: model }] : [];
  });
}

export function defaultMethodSelection(families: readonly FamilyCandidate[], alreadyRun: readonly RunRef[]): MethodSelection {
  const ran = (family: string, model: string) => alreadyRun.some((run) => run.family === family && run.model_id === model);
  const firstNew = (family: FamilyCandidate) => family.models.find((model) => !ran(family.family_id, model.model_id));
  const open = families.filter((family) => family.feasibility !== "na" && firstNew(family) !== undefined);
  const recommended = open.filter((family) => family.recommended);
  const fallback = open.find((family) => family.feasibility === "ok" || family.feasibility === "weighted") ?? open[0];
  const taken = recommended.length > 0 ? recommended : fallback === undefined ? [] : [fallback];
  return Object.fromEntries(taken.map((family) => [family.family_id, [firstNew(family)!.model_id]]));
}

/** The card's selection while it still fits the candidates, else the default one. */
export function keepOrDefaultSelection(
  stored: MethodSelection,
  families: readonly FamilyCandidate[],
  alreadyRun: readonly RunRef[],
): MethodSelection {
  const offered = new Set(families.map((family) => family.family_id));
  const chosen = Object.keys(stored);
  const fits = chosen.length > 0 && chosen.every((family) => offered.has(family));
  return fits ? stored : defaultMethodSelection(families, alreadyRun);
}

/** The engine's roles, or the card's with the design roles from the engine; no role column stays a feature. */
export function mergeRoles(engine: ColumnRoles, card: ColumnRoles | null, columns: readonly EngineColumn[]): ColumnRoles {
  const base = card === null ? engine : { ...card, weight: engine.weight, psu: engine.psu, strata: engine.strata };
  const taken = new Set(ROLE_KEYS.map((key) => base[key]).filter((name): name is string => name !== null));
  const ids = new Set(columns.filter((column) => column.role === "id").map((column) => column.name));
  return { ...base, features: base.features.filter((name) => !taken.has(name) && !ids.has(name)) };
}

/** The families as shown: an "na" that a user-given target makes possible shows as "ok". */
export function applyTargetOverride(
  families: readonly FamilyCandidate[],
  target: string | null,
  nRows: number | null,
): FamilyCandidate[] {
  return families.map((family) => {
    const opens =
      target !== null &&
      family.feasibility === "na" &&
      TARGET_OVERRIDE_FAMILIES.has(family.family_id) &&
      family.models.length > 0 &&
      (family.family_id !== "ml_supervised" || (nRows ?? 0) >= ML_SUPERVISED_MIN_ROWS);
    if (!opens) return family;
    return { ...family, feasibility: "ok", reason: `已指定 target=${target}（用户指定；引擎原判定：${family.reason}）` };
  });
}

export function isFamilyDisabled(family: FamilyCandidate): boolean {
  return family.feasibility === "na" || family.models.length === 0;
}

export function feasibleFamilyCount(families: readonly FamilyCandidate[]): number {
  return families.filter((family) => family.feasibility !== "na").length;
}

function withoutKey(selection: MethodSelection, family: string): MethodSelection {
  return Object.fromEntries(Object.entries(selection).filter(([key]) => key !== family));
}

export function toggleFamily(selection: MethodSelection, family: FamilyCandidate): MethodSelection {
  if ((selection[family.family_id] ?? []).length > 0) return withoutKey(selection, family.family_id);
  const first = family.models[0];
  return { ...selection, [family.family_id]: first === undefined ? [] : [first.model_id] };
}

export function toggleModel(selection: MethodSelection, family: string, model: string): MethodSelection {
  const current = selection[family] ?? [];
  const next = current.includes(model) ? current.filter((id) => id !== model) : [...current, model];
  return next.length === 0 ? withoutKey(selection, family) : { ...selection, [family]: next };
}

/** Sets a role (null clears it); a column given a role leaves the features. */
export function setRole(roles: ColumnRoles, role: RoleKey, column: string | null): ColumnRoles {
  const features = column === null ? roles.features : roles.features.filter((name) => name !== column);
  return { ...roles, [role]: column, features };
}

export function addFeature(roles: ColumnRoles, column: string): ColumnRoles {
  return roles.features.includes(column) ? roles : { ...roles, features: [...roles.features, column] };
}

export function removeFeature(roles: ColumnRoles, column: string): ColumnRoles {
  return { ...roles, features: roles.features.filter((name) => name !== column) };
}

/** A test size typed by the user: taken only strictly between 0 and 1. */
export function acceptTestSize(split: RunSplit, text: string): RunSplit {
  const value = text.trim() === "" ? Number.NaN : Number(text);
  return Number.isFinite(value) && value > 0 && value < 1 ? { ...split, test_size: value } : split;
}

/** A seed typed by the user: the integer part of any finite number; an emptied field is 0. */
export function acceptSeed(split: RunSplit, text: string): RunSplit {
  const value = Number(text);
  return Number.isFinite(value) ? { ...split, seed: Math.trunc(value) } : split;
}

/** Columns the features select offers: no role, not an id column, not yet a feature. */
export function featureChoices(roles: ColumnRoles, columns: readonly EngineColumn[]): EngineColumn[] {
  const taken = new Set([...ROLE_KEYS.map((key) => roles[key]), ...roles.features]);
  return columns.filter((column) => column.role !== "id" && !taken.has(column.name));
}

export function chosenModels(shown: readonly FamilyCandidate[], selection: MethodSelection): ChosenModel[] {
  return shown.flatMap((family) =>
    (selection[family.family_id] ?? [])
      .filter((id) => family.models.some((model) => model.model_id === id))
      .map((id) => ({ family: family.family_id, job_type: family.job_type, model_id: id })),
  );
}

export function isSupervised(chosen: readonly ChosenModel[]): boolean {
  return chosen.some((model) => !UNSUPERVISED_FAMILIES.has(model.family));
}

export interface MethodCheckInput {
  readonly candidates: MethodCandidates | null;
  readonly chosen: readonly ChosenModel[];
  readonly target: string | null;
}

/** What stops a confirmation, first match wins; null when nothing does. */
export function methodValidation({ candidates, chosen, target }: MethodCheckInput): string | null {
  if (candidates === null) return "候选尚未载入";
  if (chosen.length === 0) return "至少勾选一个家族与一个模型";
  if (isSupervised(chosen) && target === null) return "监督类家族需要指定 target 列";
  if (!candidates.memory_check.ok) return "内存预检未通过，请减少特征或换更轻的家族";
  return null;
}

export function splitAsSent(split: RunSplit) {
  return { method: split.strategy, strategy: split.strategy, test_size: split.test_size, stratified: split.stratified, seed: split.seed };
}

export function runsBody(datasetId: string, chosen: readonly ChosenModel[], roles: ColumnRoles, split: RunSplit) {
  return {
    dataset_id: datasetId,
    selected: chosen.map((model) => ({ family: model.family, job_type: model.job_type, model_id: model.model_id, params: {} })),
    column_roles: roles,
    split: splitAsSent(split),
  };
}

/** The share of a split in whole percent, training first. */
export function splitShares(split: RunSplit): readonly [number, number] {
  const test = Math.round(split.test_size * 100);
  return [100 - test, test];
}

export interface MethodRationaleInput {
  readonly chosen: readonly ChosenModel[];
  readonly roles: ColumnRoles;
  readonly split: RunSplit;
  readonly datasetLabel: string;
}

export function methodRationale({ chosen, roles, split, datasetLabel }: MethodRationaleInput): string {
  const models = chosen.map((model) => `${model.family}·${model.model_id}`).join("、");
  const group = roles.group === null ? "" : `分组列 ${roles.group}，`;
  const stratified = split.stratified ? "，按结局分层" : "";
  return (
    `分析方法：${models}；结局 ${roles.target ?? "—"}，协变量 ${roles.features.length} 个；数据划分 ` +
    `${split.strategy}（${group}test_size ${split.test_size}${stratified}，seed ${split.seed}）；输入版本 ${datasetLabel}。`
  );
}

export interface MethodSeed {
  readonly roles: ColumnRoles | null;
  readonly split: unknown;
  readonly selected: MethodSelection | null;
  readonly already_run: readonly RunRef[];
}

/** What a new method selection carries over from the project's earlier ones. */
export function methodSeedFromProject(project: Project, keepSelected: boolean): MethodSeed {
  const confirmed = project.cards.filter((card) => card.kind === "method_select" && card.status === "confirmed").at(-1);
  const data = confirmed?.data;
  const alreadyRun = project.decisions
    .filter((decision) => decision.cardType === "method_select")
    .flatMap((decision) => readAlreadyRun(asObject(decision.choice)?.selected));
  return {
    roles: data !== undefined && isPlainObject(data.roles) ? normalizeRoles(data.roles) : null,
    split: data?.split ?? null,
    selected: keepSelected && data !== undefined && isPlainObject(data.selected) ? readSelection(data.selected) : null,
    already_run: alreadyRun,
  };
}

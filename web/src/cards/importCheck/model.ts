/**
 * The import check card's reading of the engine's import result and its
 * project changes: the import outcome and the acceptance that moves the
 * project to `imported`.
 */
import { addMessage, patchCard, type Card, type Project } from "../../projects/model";
import { asFiniteNumber, asList, asObject, asText, asTextList, type PlainObject } from "../../values";
import { confirmAtStage, liveCard } from "../shared/cardOps";
import { readColumnProfile, roleOf, type ColumnProfile } from "../shared/columns";
import { isControlledDatabase } from "../shared/compliance";
import { surveyDesignOf, type CardContext, type SurveyDesign } from "../shared/context";
import { formatCount } from "../shared/text";

export type CheckStatus = "pass" | "warn" | "fail";

export interface ImportCheck {
  readonly name: string;
  readonly status: CheckStatus;
  readonly detail: string;
}

export type Shape = "long" | "wide" | "ambiguous";

export interface UpstreamTransform {
  readonly label: string;
  readonly detail: string;
  readonly source: string;
}

export interface ImportResult {
  readonly dataset_id: string;
  readonly package_id: string;
  readonly database_id: string;
  readonly checks: readonly ImportCheck[];
  readonly n_rows: number;
  readonly n_cols: number;
  readonly columns: readonly ColumnProfile[];
  readonly shape: Shape;
  readonly leakage_flags: readonly string[];
  readonly upstream_transforms: readonly UpstreamTransform[];
  readonly survey_design: SurveyDesign | null;
  readonly disclosures: readonly string[];
  readonly source_kind: "package";
}

const CHECK_LABELS: Readonly<Record<string, string>> = {
  checksum: "逐文件 sha256",
  files_complete: "文件齐全",
  manifest: "manifest 契约",
  schema_match: "列与 manifest 一致",
  row_count: "行数与后端一致",
  identifier_scan: "标识列扫描",
  survey_columns: "抽样设计列",
};

export const checkLabel = (name: string): string | null =>
  Object.hasOwn(CHECK_LABELS, name) ? (CHECK_LABELS[name] as string) : null;

export const SHAPE_LABELS: Readonly<Record<Shape, string>> = { long: "长表", wide: "宽表", ambiguous: "不明确" };

const numberOr = (value: unknown, fallback: number): number => asFiniteNumber(value) ?? fallback;

function readCheck(value: unknown): ImportCheck {
  const record = asObject(value) ?? {};
  const status = record.status === "pass" || record.status === "fail" ? record.status : "warn";
  return { name: asText(record.name, "?"), status, detail: asText(record.detail) };
}

function readTransform(value: unknown): UpstreamTransform {
  const record = asObject(value) ?? {};
  return { label: asText(record.label), detail: asText(record.detail), source: asText(record.source, "package") };
}

/** The import result as the card reads it; null while the package is not imported. */
export function readImportResult(value: unknown): ImportResult | null {
  const record = asObject(value);
  if (record === null || typeof record.dataset_id !== "string") return null;
  const profile = asObject(record.profile_summary) ?? {};
  const shape = record.shape === "long" || record.shape === "wide" ? record.shape : "ambiguous";
  return {
    dataset_id: record.dataset_id,
    package_id: asText(record.package_id),
    database_id: asText(record.database_id),
    checks: asList(record.checks).map(readCheck),
    n_rows: numberOr(profile.n_rows, 0),
    n_cols: numberOr(profile.n_cols, 0),
    columns: asList(profile.columns).map(readColumnProfile),
    shape,
    leakage_flags: asTextList(record.leakage_flags),
    upstream_transforms: asList(record.upstream_transforms).map(readTransform),
    survey_design: surveyDesignOf(record.survey_design),
    disclosures: asTextList(record.disclosures),
    source_kind: "package",
  };
}

/** The platform dataset id an import uses: `platform_dataset_id`, else `dataset_id`. */
export function platformDatasetIdOf(data: PlainObject): string {
  const platform = data.platform_dataset_id;
  if (typeof platform === "string" && platform !== "") return platform;
  return asText(data.dataset_id);
}

export function checkCounts(checks: readonly ImportCheck[]): Record<CheckStatus, number> {
  const counts = { pass: 0, warn: 0, fail: 0 };
  for (const check of checks) counts[check.status] += 1;
  return counts;
}

/** "CHECKS[] · 3 pass · 1 warn" (zero counts of warn and fail left out). */
export function checksHeading(checks: readonly ImportCheck[]): string {
  const { pass, warn, fail } = checkCounts(checks);
  return `CHECKS[] · ${pass} pass${warn === 0 ? "" : ` · ${warn} warn`}${fail === 0 ? "" : ` · ${fail} fail`}`;
}

const CONTROLLED_TIER = /\btier=controlled\b/;

/** A disclosure of the export policy that names the controlled tier as a whole word. */
export const isControlledDisclosure = (text: string): boolean =>
  text.startsWith("export_policy:") && CONTROLLED_TIER.test(text);

/** Whether the imported data is controlled: by its database, its disclosures, else the project's tier. */
export function isControlledData(result: ImportResult, projectTier: "open" | "controlled"): boolean {
  if (isControlledDatabase(result.database_id)) return true;
  if (result.disclosures.some(isControlledDisclosure)) return true;
  return projectTier === "controlled";
}

/** The role column of the profile: the role, else the suggestion, else "—". */
export const roleText = (column: ColumnProfile): string => roleOf(column) ?? "—";

/** "哨兵 2 种 · range_a · range_b" marks of a column ("" when none). */
export function columnMarks(column: ColumnProfile): string {
  const marks: string[] = [];
  if (column.sentinel_hits > 0) marks.push(`哨兵 ${column.sentinel_hits} 种`);
  if (column.range_flags.length > 0) marks.push(column.range_flags.join(" · "));
  return marks.join(" · ");
}

export const PROFILE_ROWS_SHOWN = 12;

const shapeOf = (result: { n_rows: number; n_cols: number }) =>
  `${formatCount(result.n_rows)} 行 × ${formatCount(result.n_cols)} 列`;

/** The card's import outcome: the result stored and the chat told. */
export function applyImport(
  project: Project,
  cardId: string,
  platformDatasetId: string,
  rawResult: unknown,
  jobId: string,
): Project {
  const profile = asObject(asObject(rawResult)?.profile_summary) ?? {};
  const shape = { n_rows: numberOr(profile.n_rows, 0), n_cols: numberOr(profile.n_cols, 0) };
  const datasetId = asText(asObject(rawResult)?.dataset_id);
  const next = patchCard(cardId, {
    status: "awaiting_user",
    data: {
      platform_dataset_id: platformDatasetId,
      dataset_id: datasetId,
      import_result: rawResult,
      import_job_id: jobId,
      summary: `已导入 · ${shapeOf(shape)}`,
    },
  })(project);
  return addMessage(next, "system", `交付包已导入本机引擎：dataset ${datasetId} · ${shapeOf(shape)}`);
}

/** The context the paid-analysis card starts from. */
export function contextAfterImport(result: ImportResult): CardContext {
  return {
    dataset_id: result.dataset_id,
    raw_dataset_id: result.dataset_id,
    survey_design: result.survey_design,
    ai_mode: "rules",
    database_id: result.database_id === "" ? null : result.database_id,
    supplemented_dataset_id: null,
  };
}

/**
 * Accepting the checks: the card confirmed, one decision, the stage
 * `imported`, the chat told. A card no longer open is left as it is, so a
 * repeated accept writes no second decision.
 */
export function acceptImport(project: Project, card: Card, result: ImportResult, controlled: boolean): Project {
  if (liveCard(project, card.id) === null) return project;
  const accepted = result.checks.filter((c) => c.status === "warn").map((c) => c.name);
  const labels = result.upstream_transforms.map((t) => t.label);
  const named = labels.filter((label) => label !== "");
  return confirmAtStage(project, card.id, {
    stage: "imported",
    data: {
      accepted_warnings: accepted,
      disclosures_acknowledged: true,
      summary: `已接受 · ${shapeOf(result)} · ${SHAPE_LABELS[result.shape]}`,
    },
    decision: {
      cardType: "import_check",
      source: "user",
      chargedCny: null,
      rationale: `导入校验通过（${shapeOf(result)}）；上游已知转换：${named.length === 0 ? "无" : named.join("、")}；补充来源：无。`,
      choice: {
        source_kind: "package",
        dataset_id: result.dataset_id,
        package_id: result.package_id,
        database_id: result.database_id,
        package_sha256: asText(card.data.package_sha256),
        n_rows: result.n_rows,
        n_cols: result.n_cols,
        shape: result.shape,
        leakage_flags: result.leakage_flags,
        survey_design: result.survey_design,
        accepted_warnings: accepted,
        disclosures_acknowledged: true,
        upstream_transforms: labels,
        compliance_tier: controlled ? "controlled" : "open",
      },
    },
    message: "导入校验已接受，阶段 dataset_ready → imported；进入 C13 付费确认。",
  });
}

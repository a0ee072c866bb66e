/**
 * What the cleaning agent is told: the column profile in summary and the
 * detector's rules with their parameters summarised. No row value is sent;
 * sample members of the parameters become counts.
 */

import { sanitizeForPrompt, summarisePayload } from "../shared/text";
import type { SurveyDesign } from "../shared/context";
import { roleOf, type ColumnProfile } from "../shared/columns";
import { formatRulePct, type CleaningRule } from "./rules";
import { transformText } from "./detection";

export const CLEANING_AGENT = "cleaning_proposer";

export const CLEANING_SYSTEM_PROMPT = [
  "你是数据清洗方案助手。你只能看到列级 schema 摘要与本机检测器的规则，看不到任何行级数据，也不得臆造列的取值。",
  "任务：对已列出的规则给出中文解释、排序与是否启用的建议，可微调 params。只输出一个 JSON 对象，不要 Markdown 代码块，不要解释文字。",
  '格式：{"adjustments":[{"rule_id":"CL02","enabled":true,"params":{},"reason_zh":"一句话"}],"summary_zh":"整体建议 ≤120 字"}',
  "rule_id 只能取输入里出现过的；params 不给就保持原样；受保护角色列（id/weight/psu/strata/time）不得删除。",
].join("\n");

/** Most column lines one request carries. */
const PROMPT_COLUMN_LIMIT = 150;

export interface CleaningPromptInput {
  readonly databaseId: string | null;
  readonly nRows: number;
  readonly columns: readonly ColumnProfile[];
  readonly surveyDesign: SurveyDesign | null;
  readonly rules: readonly CleaningRule[];
  readonly upstreamTransforms: readonly unknown[];
}

function missingPercent(column: ColumnProfile, nRows: number): string {
  if (nRows === 0) return "0";
  return (((column.n_missing ?? 0) / nRows) * 100).toFixed(1);
}

function columnLine(column: ColumnProfile, nRows: number): string {
  const flags = column.range_flags.length === 0 ? "-" : column.range_flags.join("/");
  return (
    `- ${column.name}（${column.dtype}；缺失 ${missingPercent(column, nRows)}%；唯一 ${column.n_unique ?? "-"}；` +
    `角色 ${roleOf(column) ?? "-"}；哨兵命中 ${column.sentinel_hits} 种；量程 ${flags}）`
  );
}

/** Columns worth the agent's attention: with missing values, named by a rule, with sentinels or range flags. */
export function promptColumns(columns: readonly ColumnProfile[], rules: readonly CleaningRule[]): ColumnProfile[] {
  const named = new Set(rules.flatMap((rule) => rule.columns));
  return columns
    .filter(
      (column) =>
        (column.n_missing ?? 0) > 0 || named.has(column.name) || column.sentinel_hits > 0 || column.range_flags.length > 0,
    )
    .slice(0, PROMPT_COLUMN_LIMIT);
}

function ruleLine(rule: CleaningRule): string {
  const columns = rule.columns.length === 0 ? "-" : rule.columns.join("、");
  return (
    `- ${rule.rule_id}：action=${rule.action}；columns=${columns}；params=${JSON.stringify(summarisePayload(rule.params))}；` +
    `影响 ${rule.affected_rows_est} 行（${formatRulePct(rule.affected_pct)}）；risk=${rule.risk}；` +
    `默认${rule.default_on ? "启用" : "关闭"}；理由：${rule.rationale}`
  );
}

export function cleaningUserMessage(input: CleaningPromptInput): string {
  const design = input.surveyDesign;
  const head =
    `数据集：${input.databaseId ?? "未知库"} · ${input.nRows} 行 · ${input.columns.length} 列` +
    (design === null ? "" : ` · 抽样设计列 ${design.weight}/${design.psu}/${design.strata}`);
  const transforms = input.upstreamTransforms.map(transformText);
  const lines = [
    head,
    "",
    "列摘要（列名；dtype；缺失率；唯一数；角色；哨兵命中种数；量程标记）：",
    ...promptColumns(input.columns, input.rules).map((column) => columnLine(column, input.nRows)),
    "",
    "检测器规则：",
    ...input.rules.map(ruleLine),
    "",
    transforms.length === 0 ? "上游已知转换：无" : `上游已知转换（后端交付，不可改）：${transforms.join("；")}`,
  ];
  return sanitizeForPrompt(lines.join("\n"));
}

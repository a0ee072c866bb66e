import type { Card } from "../../projects/model";
import { asObject, asText } from "../../values";
import { formatCount } from "../shared/text";

export const JOIN_LEVEL_LABELS: Readonly<Record<string, string>> = {
  unit: "逐分析单位",
  admission: "逐住院",
  group: "逐个体",
};

function joinedTable(entry: Readonly<Record<string, unknown>>): string {
  const template = asText(entry.template_id).replace(/^[^.]*\./, "");
  const level = asText(entry.join_level);
  const label = Object.hasOwn(JOIN_LEVEL_LABELS, level) ? JOIN_LEVEL_LABELS[level] : level;
  const matched = typeof entry.n_units_matched === "number" ? ` · 匹配 ${formatCount(entry.n_units_matched)}` : "";
  const columns = Array.isArray(entry.added_columns) ? ` · +${entry.added_columns.length} 列` : "";
  return `${template}（${label}${matched}${columns}）`;
}

export interface SupplementLine {
  readonly text: string;
  readonly warning: string | null;
}

/** What a cleaning plan joined from supplementary tables; null for other cards and plans without a supplement. */
export function supplementLine(card: Card): SupplementLine | null {
  if (card.kind !== "cleaning_plan") return null;
  const supplement = asObject(card.data.supplement);
  if (supplement === null) return null;
  const added = typeof supplement.n_added === "number" ? supplement.n_added : 0;
  const tables = (Array.isArray(supplement.tables) ? supplement.tables : [])
    .map(asObject)
    .filter(
      (entry): entry is Readonly<Record<string, unknown>> =>
        entry !== null &&
        typeof entry.join_level === "string" &&
        (entry.skipped_reason === null || entry.skipped_reason === undefined),
    )
    .map(joinedTable);
  let text = `补充表并入 +${added} 列：${tables.length === 0 ? "（无表并入）" : tables.join("、")}`;
  const leakage = supplement.excluded_leakage;
  if (Array.isArray(leakage) && leakage.length > 0) text += ` · ${leakage.length} 列疑似结局泄漏已标 ignore`;
  const supplemented = card.data.supplemented_dataset_id;
  if (typeof supplemented === "string") text += ` · supplemented ${supplemented}`;
  const truncated = supplement.truncated;
  const warning = typeof truncated === "number" && truncated > 0 ? `⚠ 新增列超过上限，已截断 ${truncated} 列` : null;
  return { text, warning };
}

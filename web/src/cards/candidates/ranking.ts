/** Ranking the catalogue against the research question, and what the router agent is asked. */

import type { CompletionMessage } from "../../api/ai";
import type { Project } from "../../projects/model";
import { asObject, asText, type PlainObject } from "../../values";
import { isAvailableStatus, type DatabaseCandidate } from "./candidate";

interface KeywordRow {
  readonly id: string;
  readonly keywords: readonly string[];
  readonly reason: string;
}

/** Keywords per database; the order of the rows breaks ties. */
const DATABASE_KEYWORD_TABLE: readonly KeywordRow[] = [
  {
    id: "nhanes",
    keywords: ["nhanes", "腰围", "腰臀", "成人", "营养", "膳食", "体测", "肥胖", "bmi", "血压", "血脂", "横断面"],
    reason: "题目落在成人营养与体测横断面：NHANES 同时提供暴露、自报结局与 MEC 权重 / 分层 / PSU，可直接做加权分析",
  },
  {
    id: "arxiv-metadata",
    keywords: ["论文", "文献", "趋势", "主题", "预印本", "arxiv", "摘要", "作者", "引用", "学科"],
    reason: "题目是文献计量与主题趋势：arXiv 元数据可按查询词与年份直接聚合，无需授权",
  },
  {
    id: "aging-cohorts",
    keywords: ["老龄", "老年", "衰老", "charls", "认知", "跌倒", "衰弱", "抑郁", "退休", "随访", "波次"],
    reason: "题目涉及老龄队列随访指标：协调队列宽表按波次给出重复测量，可做纵向关联",
  },
  {
    id: "mimic-iv",
    keywords: ["icu", "重症", "监护", "mimic", "脓毒", "乳酸", "机械通气", "呼吸机", "危重", "住院死亡"],
    reason: "题目需要 ICU 级电子病历：MIMIC-IV 含住院、化验与生命体征明细，可按模板在本机生成队列",
  },
  {
    id: "mimic-iii",
    keywords: ["mimic-iii", "mimic3", "icu", "重症"],
    reason: "MIMIC-III 为 MIMIC-IV 的旧版本，仅在需要与既往文献口径对齐时选用",
  },
  {
    id: "eicu",
    keywords: ["eicu", "多中心", "跨中心", "icu"],
    reason: "题目强调多中心 ICU 异质性：eICU 覆盖多家医院，可做中心间对比",
  },
  {
    id: "seer",
    keywords: ["seer", "肿瘤", "癌", "生存", "survival", "分期", "转移", "登记"],
    reason: "题目是肿瘤登记与生存分析：SEER 提供分期、随访时间与结局",
  },
];

const MAX_CANDIDATES = 3;

export interface RankedEntry {
  readonly entry: PlainObject;
  readonly reason: string;
}

/** The catalogue's entries that name a database; others cannot be offered. */
export function catalogueEntries(answer: unknown): PlainObject[] | null {
  const list = asObject(answer)?.databases;
  if (!Array.isArray(list)) return null;
  return list.map(asObject).filter((entry): entry is PlainObject => entry !== null && asText(entry.database_id) !== "");
}

/** The best three entries for the question, by keyword hits, then availability, then table order. */
export function rankCatalogue(entries: readonly PlainObject[], question: string): RankedEntry[] {
  const lowered = question.toLowerCase();
  const scored = entries.map((entry, index) => {
    const position = DATABASE_KEYWORD_TABLE.findIndex((row) => row.id === entry.database_id);
    const row = position < 0 ? null : (DATABASE_KEYWORD_TABLE[position] as KeywordRow);
    const hits = row === null ? 0 : row.keywords.filter((keyword) => lowered.includes(keyword)).length;
    const available = isAvailableStatus(asObject(entry.availability)?.status);
    let reason = "库目录内的其他候选，供口径对照";
    if (row !== null) reason = hits > 0 ? row.reason : `${row.reason}（题目未直接命中该库关键词，列为备选）`;
    return { entry, reason, score: hits * 10 + (available ? 1 : 0), order: row === null ? 99 : position + 1, index };
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order || a.index - b.index);
  return scored.slice(0, MAX_CANDIDATES).map(({ entry, reason }) => ({ entry, reason }));
}

/** The project's question, else its first user message; with the clarification outcomes appended. */
export function routingQuestion(project: Project): string {
  let question = project.question.trim();
  if (question === "") question = project.messages.find((message) => message.role === "user")?.text ?? "";
  const outcomes = project.decisions.filter((decision) => decision.cardType === "clarify_qa").map((d) => d.rationale);
  return outcomes.length === 0 ? question : `${question}\n澄清结论：${outcomes.join("；")}`;
}

type Named = Pick<DatabaseCandidate, "display_name" | "reason">;

export function rulesRationale(candidates: readonly Named[]): string {
  const first = candidates[0];
  if (first === undefined) return "库目录里没有可用候选。";
  return `按题目关键词排序：${first.display_name} 排在首位——${first.reason}。其余候选按匹配度与可用性依次列出。`;
}

export const ROUTER_AGENT = "database_router";

const ROUTER_SYSTEM_PROMPT =
  "你是数据库路由助手。只输出一段不超过 80 字的中文说明，解释为什么把第一个库排在首位、其余为何次之。不得编造行数、字段名或不存在的库；不得输出列表或 JSON。";

type Listed = Pick<DatabaseCandidate, "display_name" | "database_id" | "tier" | "availability_status">;

export function routerMessages(question: string, candidates: readonly Listed[]): CompletionMessage[] {
  const lines = [
    "研究问题：",
    question,
    "",
    "候选（已按规则初排）：",
    ...candidates.map(
      (c, i) => `${i + 1}. ${c.display_name}（${c.database_id}，档位 ${c.tier}，可用性 ${c.availability_status}）`,
    ),
  ];
  return [
    { role: "system", content: ROUTER_SYSTEM_PROMPT },
    { role: "user", content: lines.join("\n") },
  ];
}

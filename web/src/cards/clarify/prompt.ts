import { MAX_QUESTIONS, MAX_ROUNDS, type Answers, type Question } from "./model";
import { toText } from "../../values";

const FORMAT_EXAMPLE =
  '{"questions":[{"qid":"q1_design","text":"题干","kind":"single|multi|text|number","options":["选项A","选项B"],"why":"为什么问"}],"intent_draft":{"research_question":"","population":"","exposure":"","outcome":"","design":""}}';

export const CLARIFY_SYSTEM_PROMPT = [
  "你是临床与公共卫生研究的选题澄清助手，任务是把用户模糊的研究想法澄清成可执行的研究问题。",
  "只输出一个 JSON 对象。不要输出任何解释文字，不要用 Markdown 代码块包裹，不要在 JSON 前后加话。",
  `格式：${FORMAT_EXAMPLE}`,
  `规则：questions 最多 ${MAX_QUESTIONS} 条，按信息增益从高到低排序；qid 形如 q<轮次>_<英文短标识>。`,
  "kind 只能取 single / multi / text / number；single 与 multi 必须给 2–6 个 options；text 与 number 的 options 取空数组。",
  "why 一句话说明这道题会影响后续哪一步，不超过 30 字。",
  "intent_draft 五个键都要填；信息不足时写出你的默认假设，并在文字里注明「待确认」。",
  "全部用中文。不要臆造任何具体数据库里的变量名、取值或样本量。",
].join("\n");

const NO_IDEA = "（用户没有填写，请从最基础的人群与结局问起）";
const UNFILLED = "（未填）";
const SKIPPED = "用户跳过，请替他给出默认假设";

/** An answer as the model reads it. */
export function answerText(value: unknown): string {
  if (value === undefined || value === null) return UNFILLED;
  if (Array.isArray(value)) return value.length === 0 ? UNFILLED : value.map(toText).join("、");
  const text = toText(value).trim();
  return text === "" ? UNFILLED : text;
}

export interface RoundPrompt {
  readonly idea: string;
  readonly round: number;
  /** The questions of the round before; only these answers are sent. */
  readonly previous: readonly Question[];
  readonly answers: Answers;
  readonly skipped: readonly string[];
}

export function clarifyUserMessage({ idea, round, previous, answers, skipped }: RoundPrompt): string {
  const trimmed = idea.trim();
  const lines = [`研究想法：${trimmed === "" ? NO_IDEA : trimmed}`];
  if (previous.length > 0) {
    lines.push("", "上一轮问答：");
    for (const question of previous) {
      const answer = skipped.includes(question.qid) ? SKIPPED : answerText(answers[question.qid]);
      lines.push(`- ${question.qid}｜${question.text} → ${answer}`);
    }
  }
  lines.push(
    "",
    `现在是第 ${round} 轮（共最多 ${MAX_ROUNDS} 轮）。请先更新 intent_draft，再只针对仍然不确定的地方追问，最多 ${MAX_QUESTIONS} 题；` +
      "若信息已经足够确定研究问题，questions 直接给空数组。",
  );
  return lines.join("\n");
}

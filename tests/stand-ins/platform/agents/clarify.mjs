// Development replies of the clarification agent (intent_clarifier): three
// rounds of questions and an intent draft, in the JSON shape its prompt asks
// for. The page sends the research idea, the round and only the previous
// round's answers, so the agent remembers the answers of a conversation (the
// user and the idea) from round to round: each draft builds on every answer
// given so far, and the last round's draft marks nothing "to be confirmed".
import { userText } from './messages.mjs';

const NO_IDEA = '（用户没有填写，请从最基础的人群与结局问起）';
const SKIPPED = '用户跳过，请替他给出默认假设';
const UNFILLED = '（未填）';
const TBC = '（待确认）';

const question = (qid, text, kind, options, why) => ({ qid, text, kind, options, why });

const ROUND_QUESTIONS = {
  1: [
    question('q1_design', '研究设计更接近哪一种？', 'single', ['横断面（单一时点的关联）', '队列（随访中的新发事件）', '病例对照'], '决定选库范围与统计模型'),
    question('q1_population', '目标人群包括哪些？', 'multi', ['成年人（≥18 岁）', '老年人（≥60 岁）', '女性', '男性'], '决定纳入与排除标准'),
    question('q1_outcome', '结局如何界定？例如自报诊断、检测指标或登记记录。', 'text', [], '决定结局变量的来源'),
    question('q1_min_age', '纳入的最低年龄（岁）？', 'number', [], '用于限定样本范围'),
  ],
  2: [
    question('q2_exposure_scale', '暴露按哪种尺度进入分析？', 'single', ['连续变量', '按四分位分组', '按临床切点二分'], '影响模型设定与结果解读'),
    question('q2_covariates', '需要调整哪些协变量？', 'multi', ['年龄', '性别', '种族/民族', '吸烟', '教育程度', '家庭收入'], '控制主要混杂因素'),
    question('q2_weights', '是否按复杂抽样设计加权？', 'single', ['使用调查权重', '不加权'], '决定方差估计方法'),
  ],
  3: [question('q3_subgroups', '是否预设亚组分析（例如按性别或年龄分层）？留空表示不做。', 'text', [], '事先写明可避免事后挑选')],
};

function lineAfter(text, prefix) {
  const line = text.split('\n').find((l) => l.startsWith(prefix));
  return line === undefined ? null : line.slice(prefix.length).trim();
}

// The previous round's answers by qid; skipped and unfilled ones are absent.
function previousAnswers(text) {
  const answers = {};
  for (const line of text.split('\n')) {
    const match = /^- ([^｜]+)｜.* → (.*)$/.exec(line);
    if (match && match[2] !== SKIPPED && match[2] !== UNFILLED) answers[match[1]] = match[2].trim();
  }
  return answers;
}

// "甲与乙的关联" names an exposure and an outcome; anything else leaves both open.
function exposureAndOutcome(idea) {
  const match = /^(.+?)(?:与|和|对)(.+?)(?:的.*)?$/.exec(idea ?? '');
  return match ? { exposure: match[1], outcome: match[2] } : { exposure: '', outcome: '' };
}

// The draft of `round` from every answer so far. Before the last round a
// field the answers do not settle carries the agent's assumption marked
// "（待确认）"; in the last round the assumptions stand as the agent's own.
function intentDraft(idea, round, answers) {
  const assumed = (text) => (round === 3 ? text : `${text}${TBC}`);
  const named = exposureAndOutcome(idea);
  const population = [answers.q1_population, answers.q1_min_age && `${answers.q1_min_age} 岁及以上`].filter(Boolean).join('，');
  const scale = answers.q2_exposure_scale ? `（${answers.q2_exposure_scale}）` : '';
  const adjusted = answers.q2_covariates ? `，调整${answers.q2_covariates}` : '';
  const weighted = answers.q2_weights === '使用调查权重' ? '，按调查权重加权' : '';
  return {
    research_question: idea ? assumed(idea) : assumed('待澄清的研究问题'),
    population: population || assumed('研究想法所指的成年人群'),
    exposure: assumed(named.exposure ? `${named.exposure}${scale}` : '主要暴露因素'),
    outcome: answers.q1_outcome || assumed(named.outcome || '主要结局'),
    design: `${answers.q1_design ?? assumed('横断面关联分析')}${adjusted}${weighted}`,
  };
}

// Conversations remembered at most; the oldest is forgotten first.
const REMEMBERED = 50;

// Every answer of this conversation so far: round 1 starts it afresh, each
// later round adds the answers of the round before.
function answersSoFar(memory, key, round, previous) {
  memory.conversations ??= {};
  const known = round === 1 ? {} : (memory.conversations[key] ?? {});
  delete memory.conversations[key];
  const answers = { ...known, ...previous };
  memory.conversations[key] = answers;
  const keys = Object.keys(memory.conversations);
  for (const old of keys.slice(0, Math.max(0, keys.length - REMEMBERED))) delete memory.conversations[old];
  return answers;
}

function intentClarifier(body, { memory = {}, user = null } = {}) {
  const text = userText(body);
  const idea = lineAfter(text, '研究想法：');
  const round = Math.min(Math.max(Number(/现在是第 (\d+) 轮/.exec(text)?.[1] ?? 1), 1), 3);
  const answers = answersSoFar(memory, `${user?.id ?? ''}｜${idea ?? ''}`, round, previousAnswers(text));
  const reply = {
    questions: ROUND_QUESTIONS[round],
    intent_draft: intentDraft(idea === NO_IDEA ? null : idea, round, answers),
  };
  return JSON.stringify(reply);
}

export const agents = { intent_clarifier: intentClarifier };

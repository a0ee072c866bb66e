// Development replies of the cleaning agent (cleaning_proposer): adjustments
// to the detector's rules and an overall advice, in the JSON shape its prompt
// asks for. Like the real agent it sees only the rule lines of the user
// message ("- CL08：action=winsorize；columns=waist_cm；…；risk=med；…") and
// never a row value.
import { userText } from './messages.mjs';

// What the agent advises per action: switch on or off, parameters, reason.
const ADVICE = {
  recode_sentinel: { enabled: true, reason_zh: '拒答与不知道编码不是有效取值，应先置为缺失再插补' },
  drop_duplicates: { enabled: true, reason_zh: 'ID 列应唯一，保留首条记录即可' },
  set_na_out_of_range: { enabled: true, reason_zh: '超出生理范围的测量多为录入错误，置缺失比截断更稳妥' },
  winsorize: { enabled: true, params: { upper_q: 0.99 }, reason_zh: '右尾较长，按 99% 分位缩尾可减轻极端值对加权均值的影响' },
  drop_rows: { enabled: false, reason_zh: '删行会改变加权总体；建议保留，在分析中按权重处理' },
  drop_columns: { enabled: false, reason_zh: '先保留列，待描述统计后再决定是否剔除' },
};

// The rules named in the message: id, action, risk and default of each "- CLxx：action=…" line.
function rulesOf(text) {
  return [...text.matchAll(/^- (CL\w+)：action=([^；]+)；.*risk=(\w+)(?:；默认(启用|关闭))?/gm)]
    .map(([, id, action, risk, byDefault]) => ({ id, action, risk, defaultOn: byDefault === '启用' }));
}

function cleaningProposer(body) {
  const rules = rulesOf(userText(body));
  const adjustments = rules
    .filter((rule) => Object.hasOwn(ADVICE, rule.action))
    .map((rule) => ({ rule_id: rule.id, params: {}, ...ADVICE[rule.action] }));
  // Counted as the card will run them: a rule the advice leaves alone keeps its default.
  const advised = new Map(adjustments.map((a) => [a.rule_id, a.enabled]));
  const on = rules.filter((rule) => advised.get(rule.id) ?? rule.defaultOn).length;
  const summary = rules.length === 0
    ? '检测器没有给出规则，可直接跳过清洗。'
    : `共 ${rules.length} 条规则，建议启用 ${on} 条：先处理哨兵码与越界值，再去重；抽样设计列（权重、PSU、分层）保持不动，删行类规则暂缓。`;
  return JSON.stringify({ adjustments, summary_zh: summary });
}

export const agents = { cleaning_proposer: cleaningProposer };

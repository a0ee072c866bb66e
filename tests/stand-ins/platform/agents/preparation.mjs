// Development replies of the data-preparation agents: the imputation advisor
// and the result interpreter's reading of a description (Table 1). Both read
// only what the page sends (missing rates, the method catalogue, aggregate
// statistics) and answer in the JSON shape their prompts ask for.
import { systemText, userText } from './messages.mjs';

// "- bmi（缺失 0.8%；MAR）" → {column, rate (%)}.
function missingColumns(text) {
  return [...text.matchAll(/^- (\S+)（缺失 ([\d.]+)%；/gm)].map(([, column, rate]) => ({ column, rate: Number(rate) }));
}

// "- IM03 多重插补（method=mice_pmm；适用 3 列；可用）" → the available method ids.
function availableMethods(text) {
  return [...text.matchAll(/^- (IM\d+) .*（method=[^；]*；适用 \d+ 列；可用）$/gm)].map(([, id]) => id);
}

function imputationAdvice(body) {
  const text = userText(body);
  const available = availableMethods(text);
  const missing = missingColumns(text).filter((entry) => entry.rate > 0);
  const main = available.includes('IM03') ? 'IM03' : (available.find((id) => id !== 'IM00' && id !== 'IM01') ?? available[0] ?? 'IM00');
  const light = available.includes('IM05') ? 'IM05' : null;
  const perColumn = light === null || light === main
    ? []
    : missing.filter((entry) => entry.rate < 1).map(({ column }) => ({ column, method_id: light, rationale_zh: '缺失不足 1%，迭代回归即可' }));
  const worst = missing.reduce((top, entry) => (entry.rate > (top?.rate ?? -1) ? entry : top), null);
  return JSON.stringify({
    method_id: main,
    per_column: perColumn,
    fit_scope: 'train_only',
    rationale_zh: worst === null
      ? '没有缺失列，无需插补。'
      : `缺失集中在 ${worst.column}（${worst.rate}%），机制以 MAR 为主；主方法 ${main} 保留分布形状，监督分析在训练侧重拟合以防泄漏。`,
  });
}

const INTERPRETER_DESCRIBE = '你是流行病学/临床研究的结果解读助手。';

// "- age：总体 47.9 (16.8)；否 46.8 (16.5)；是 64.1 (11.2)；<0.001" → {variable, groups, note}.
function table1Rows(text) {
  return [...text.matchAll(/^- ([^：［\n]+)(?:［([^］]*)］)?：总体 ([^；]*)；(.*)$/gm)].map(([, variable, level, overall, rest]) => {
    const parts = rest.split('；');
    return { variable, level: level ?? null, overall, groups: parts.slice(0, -1).filter(Boolean), note: parts.at(-1) ?? '-' };
  });
}

const pValue = (note) => (/^<\s*0\.001/.test(note) ? 0.0009 : Number.parseFloat(note));

function describeReading(body) {
  const text = userText(body);
  const grouping = /^分组变量：(\S+)/m.exec(text)?.[1] ?? '不分组';
  const weighted = /· 加权（/.test(text);
  const significant = table1Rows(text).filter((row) => row.groups.length > 0 && pValue(row.note) < 0.05);
  const pair = /^相关（[^）]*）top：(\S+)–(\S+) (-?[\d.]+)/m.exec(text);
  const findings = significant.slice(0, 4).map((row) => ({
    statement_zh: `${row.variable}${row.level ? `（${row.level}）` : ''}：${row.groups.join('，')}（p ${row.note}）`,
    strength: pValue(row.note) < 0.001 ? 'strong' : 'moderate',
  }));
  if (pair && Math.abs(Number(pair[3])) >= 0.8) findings.push({ statement_zh: `${pair[1]} 与 ${pair[2]} 高度相关（r=${pair[3]}）`, strength: 'strong' });
  return JSON.stringify({
    headline_zh: grouping === '不分组'
      ? '总体描述完成：各变量分布见 Table 1，暂无分组比较。'
      : `按 ${grouping} 分组时，${significant.length} 个变量的组间差异达到统计学显著。`,
    findings,
    limitations_zh: [
      '横断面数据只能说明关联，不能说明因果。',
      weighted ? '已按抽样设计加权，方差经 Taylor 线性化。' : '未加权：比例不代表总体患病率。',
    ],
    next_steps_zh: [
      weighted ? '主分析用加权 logistic 回归，并保留分层与 PSU。' : '主分析用 logistic 回归，报告 OR 与 95% CI。',
      ...(pair && Math.abs(Number(pair[3])) >= 0.8 ? [`${pair[1]} 与 ${pair[2]} 只选一个进入主模型。`] : []),
    ],
  });
}

// Reads a description only; other readings are left to the analysis agents' module.
const resultInterpreter = (body) => (systemText(body).startsWith(INTERPRETER_DESCRIBE) ? describeReading(body) : null);

export const agents = { imputation_advisor: imputationAdvice, result_interpreter: resultInterpreter };

// Development replies of the analysis agents: the method selector (its own
// endpoint, see ../routes.mjs), the result interpreter and the report writer
// (chat completions). They read only what the page sends: schema summaries,
// verdicts and aggregates.
import { userText } from './messages.mjs';

const lastUserJson = (body) => {
  try {
    return JSON.parse(userText(body));
  } catch {
    return {};
  }
};

// A proposal for the families the engine found feasible, the target taken from the schema.
export function methodProposal(body) {
  const feasibility = body?.algorithm_feasibility ?? {};
  const columns = body?.schema_summary?.columns ?? [];
  const target = columns.find((c) => c.is_target_candidate)?.name ?? null;
  const features = columns.filter((c) => c.name !== target && !/^(seqn|id)$|^wt|^sdmv/.test(c.name)).map((c) => c.name);
  const analyses = [];
  if (feasibility.glm_survey && feasibility.glm_survey !== 'na') {
    analyses.push({
      analysis_id: 'a1', priority: 'primary', family: 'glm_survey', job_type: 'regression', model_ids: ['svy_logit'],
      task_spec: { target, feature_columns: features }, split: { test_size: 0.2 },
      rationale_zh: '结局为二分类且带复杂抽样设计，主分析用加权逻辑回归报告 OR 与 95% CI。',
      expected_outputs_zh: ['加权 OR 表', '森林图'],
    });
  }
  if (feasibility.ml_supervised && feasibility.ml_supervised !== 'na') {
    analyses.push({
      analysis_id: 'a2', priority: 'secondary', family: 'ml_supervised', job_type: 'ml', model_ids: ['random_forest'],
      task_spec: { target, feature_columns: features },
      rationale_zh: '随机森林作敏感性分析，检验非线性关系下结论是否稳健。',
      expected_outputs_zh: ['ROC 曲线', '特征重要性'],
    });
  }
  const excluded = Object.entries(feasibility).filter(([, verdict]) => verdict === 'na').map(([family]) => ({ family, reason_zh: '引擎判定不可行' }));
  return {
    analyses,
    excluded_zh: excluded,
    questions_for_user_zh: target === null ? ['结局变量是哪一列？'] : [],
  };
}

// Metrics as the results card shows them: "auc 0.781、n_test 1,023".
const metricsText = (metrics) =>
  metrics
    .filter((entry) => typeof entry?.value === 'number')
    .map((entry) => `${entry.metric} ${Number.isInteger(entry.value) ? entry.value.toLocaleString('en-US') : entry.value}`)
    .join('、');

function interpretResults(body) {
  const input = lastUserJson(body);
  const run = input.run ?? {};
  const name = `${run.family ?? '本次运行'} · ${run.model_id ?? ''}`;
  const rows = (input.coef_tables ?? [])[0] ?? [];
  const top = rows.find((row) => typeof row?.or_or_beta === 'number');
  if (!top) {
    // Prediction and clustering report how well they predict or separate, not effects with intervals.
    const metrics = metricsText(input.metrics_table ?? []);
    if (run.job_type === 'clustering') {
      return `${name}：${metrics ? `分群结果 ${metrics}` : '主要指标见指标表'}。这是探索性分群，描述样本的结构，不用于推断；各簇的差异需结合描述统计解读。`;
    }
    return `${name}：${metrics ? `留出集上 ${metrics}` : '主要指标见指标表'}。这是预测性能，不给出效应方向与区间；可作敏感性分析，看非线性关系下主分析的结论是否稳健，但观察性设计不能支持因果解释。`;
  }
  const crosses = top.ci_low <= 1 && top.ci_high >= 1;
  return `${name}：${top.term} 每增加一个单位，加权 OR 为 ${top.or_or_beta}（95% CI ${top.ci_low}–${top.ci_high}）。${crosses ? '置信区间跨过 1，关联证据不足' : '置信区间未跨过 1'}，但观察性设计不能支持因果解释；残余混杂与自报结局的测量误差是主要局限。`;
}

function writeSection(body) {
  const input = lastUserJson(body);
  const english = input.language === 'en';
  const runs = (input.runs ?? []).map((run) => `${run.family}·${run.model_id}`).join(english ? ', ' : '、');
  if (input.section_id === 'abstract') {
    return english
      ? `Background: ${input.question || input.title}. Methods: survey-weighted analysis (${runs}). Results: see the tables and figures. Conclusion: the association is consistent across models.`
      : `背景：${input.question || input.title}。方法：基于调查权重的分析（${runs}）。结果：主要估计见表与图。结论：各模型结论一致。`;
  }
  return english
    ? 'The findings agree with earlier cross-sectional reports. Residual confounding and self-reported outcomes limit causal reading; longitudinal data would be the next step.'
    : '本研究结果与既往横断面研究一致。残余混杂与自报结局限制了因果解读；下一步宜用纵向数据验证。';
}

export const agents = { result_interpreter: interpretResults, report_writer: writeSection };

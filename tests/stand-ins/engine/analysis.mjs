// The analysis routes of the stand-in engine, on a project of ./projects.mjs:
//
//   POST /projects/{pid}/methods/candidates {dataset_id}   families and models for a dataset
//   POST /projects/{pid}/runs {dataset_id, selected, ...}   starts one run per model: {run_ids}
//   GET  /projects/{pid}/runs                              the runs, each a step further per poll
//   GET  /projects/{pid}/runs/{run_id}                     one run
//   POST /projects/{pid}/runs/{run_id}/cancel              cancels a run that has not ended
//
// Scenario field `analysis` (all optional):
//   candidates   {reply: {status, body}} answers the candidates call as given;
//                {families, memory_check, ...} replace those members of the default answer
//   startReply   {status, body}: the answer to starting runs
//   failModels   model ids whose runs end "failed" with error_code "model_error"
//   stepsPerRun  polls a run takes from "queued" to its end (default 4)
import { randomId } from '../http.mjs';

// A survey extract much like the development catalogue's health examination data.
export const ANALYSIS_COLUMNS = [
  { name: 'seqn', dtype: 'int64', n_missing: 0, n_unique: 5120, is_target_candidate: false, role: 'id' },
  { name: 'age', dtype: 'int64', n_missing: 0, n_unique: 62, is_target_candidate: false, role: 'feature' },
  { name: 'sex', dtype: 'category', n_missing: 0, n_unique: 2, is_target_candidate: false, role: 'feature' },
  { name: 'bmi', dtype: 'float64', n_missing: 41, n_unique: 1874, is_target_candidate: false, role: 'feature' },
  { name: 'waist_cm', dtype: 'float64', n_missing: 87, n_unique: 1032, is_target_candidate: false, role: 'feature' },
  { name: 'smoker', dtype: 'category', n_missing: 12, n_unique: 3, is_target_candidate: false, role: 'feature' },
  { name: 'chd', dtype: 'int64', n_missing: 0, n_unique: 2, is_target_candidate: true, role: 'target' },
  { name: 'wtmec2yr', dtype: 'float64', n_missing: 0, n_unique: 4980, is_target_candidate: false, role: 'weight' },
  { name: 'sdmvpsu', dtype: 'int64', n_missing: 0, n_unique: 2, is_target_candidate: false, role: 'psu' },
  { name: 'sdmvstra', dtype: 'int64', n_missing: 0, n_unique: 15, is_target_candidate: false, role: 'strata' },
];
export const ANALYSIS_ROWS = 5120;

const model = (model_id, display_name, requires = {}, params_mode = 'auto') => ({ model_id, display_name, params_mode, requires });

const DEFAULT_CANDIDATES = {
  task_types: ['binary_classification', 'regression', 'clustering'],
  families: [
    {
      family_id: 'glm_survey', label_zh: '加权广义线性模型', job_type: 'regression', feasibility: 'weighted',
      reason: '二分类结局，带调查权重与设计列', recommended: true, est_runtime_s: 12, est_memory_mb: 180,
      models: [model('svy_logit', '加权逻辑回归', { weight: true }), model('svy_poisson', '加权泊松回归', { weight: true })],
    },
    {
      family_id: 'ml_supervised', label_zh: '监督学习', job_type: 'ml', feasibility: 'ok',
      reason: '样本量足够，可做留出验证', recommended: false, est_runtime_s: 95, est_memory_mb: 640,
      models: [model('random_forest', '随机森林'), model('gbdt', '梯度提升树', {}, 'manual')],
    },
    {
      family_id: 'survival', label_zh: '生存分析', job_type: 'survival', feasibility: 'na',
      reason: '没有随访时间列', recommended: false, est_runtime_s: 0, est_memory_mb: 0,
      models: [model('coxph', 'Cox 比例风险', { duration: true, event: true })],
    },
    {
      family_id: 'clustering', label_zh: '聚类', job_type: 'clustering', feasibility: 'limited',
      reason: '可做探索性分群，不用于推断', recommended: false, est_runtime_s: 30, est_memory_mb: 220,
      models: [model('kmeans', 'K 均值')],
    },
  ],
  column_roles: {
    target: 'chd', weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra',
    features: ['age', 'sex', 'bmi', 'waist_cm', 'smoker'],
  },
  memory_check: { ok: true, detail: '预计峰值 0.7 GB，本机可用 12 GB' },
};

const LABELS = { clean: 'cleaned' };
const ENDED = new Set(['succeeded', 'failed', 'cancelled']);

// The dataset as the analysis cards read it: label, freshness, columns and size.
export function datasetView(dataset) {
  return {
    label: LABELS[dataset.kind] ?? dataset.kind,
    stale: false,
    columns: ANALYSIS_COLUMNS,
    n_rows: ANALYSIS_ROWS,
    ...dataset,
  };
}

function step(run, steps, failModels) {
  if (ENDED.has(run.status)) return;
  run.polls += 1;
  if (run.polls >= steps) {
    const fails = failModels.includes(run.model_id);
    Object.assign(run, {
      status: fails ? 'failed' : 'succeeded',
      progress: fails ? run.progress : 1,
      stage: fails ? 'fit' : 'done',
      eta_s: null,
      error_code: fails ? 'model_error' : '',
      log_tail: [...run.log_tail, fails ? 'ERROR: model did not converge' : 'wrote metrics.json, coef.csv, figures'],
    });
    return;
  }
  const progress = Math.round((run.polls / steps) * 100) / 100;
  Object.assign(run, {
    status: 'running',
    progress,
    stage: progress < 0.5 ? 'prepare' : 'fit',
    eta_s: Math.round((1 - progress) * 40),
    rss_peak_mb: 150 + run.polls * 60,
    log_tail: [...run.log_tail, `step ${run.polls}/${steps}: ${progress < 0.5 ? 'preparing design matrix' : 'fitting'}`],
  });
}

// Answers an analysis route of `project`, or returns null for any other path.
export function handleAnalysis(method, rest, body, project, settings) {
  const analysis = settings() ?? {};
  if (method === 'POST' && rest === 'methods/candidates') {
    const script = analysis.candidates ?? {};
    if (script.reply) return { status: script.reply.status ?? 200, body: script.reply.body };
    return { status: 200, body: { ...DEFAULT_CANDIDATES, ...script, dataset_id: body?.dataset_id ?? null } };
  }
  if (method === 'POST' && rest === 'runs') {
    if (analysis.startReply) return { status: analysis.startReply.status ?? 200, body: analysis.startReply.body };
    const selected = Array.isArray(body?.selected) ? body.selected : [];
    const runs = selected.map((entry) => ({
      run_id: randomId('run'), family: entry.family, job_type: entry.job_type, model_id: entry.model_id,
      status: 'queued', progress: 0, stage: 'queued', eta_s: null, rss_peak_mb: null, error_code: '',
      log_tail: [], polls: 0, dataset_id: body.dataset_id, created_at: new Date().toISOString(),
    }));
    project.runs.push(...runs);
    return { status: 200, body: { run_ids: runs.map((run) => run.run_id) } };
  }
  if (method === 'GET' && rest === 'runs') {
    for (const run of project.runs) step(run, analysis.stepsPerRun ?? 4, analysis.failModels ?? []);
    return { status: 200, body: { runs: project.runs.map(({ polls, ...run }) => run) } };
  }
  const one = /^runs\/([^/]+)(\/cancel)?$/.exec(rest);
  if (one && ((method === 'GET' && !one[2]) || (method === 'POST' && one[2]))) {
    const run = project.runs.find((r) => r.run_id === decodeURIComponent(one[1]));
    if (!run) return { status: 404, body: { detail: { code: 'run_not_found', message: '没有这个运行' } } };
    if (one[2] && !ENDED.has(run.status)) {
      Object.assign(run, { status: 'cancelled', eta_s: null, log_tail: [...run.log_tail, 'terminated'] });
    }
    const { polls, ...shown } = run;
    return { status: 200, body: one[2] ? { ok: true } : shown };
  }
  return null;
}

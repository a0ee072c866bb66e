// The analysis routes of the stand-in engine, on a project of ./projects.mjs:
//
//   POST /projects/{pid}/methods/candidates {dataset_id}   families and models for a dataset
//   POST /projects/{pid}/runs {dataset_id, selected, ...}   starts one run per model: {run_ids}
//   GET  /projects/{pid}/runs                              the runs, each a step further per poll
//   GET  /projects/{pid}/runs/{run_id}                     one run, with its results once it succeeded
//   POST /projects/{pid}/report {...}                      a report job: {job_id}; its result lists the files
//   POST /projects/{pid}/runs/{run_id}/cancel              cancels a run that has not ended
//
// Scenario field `analysis` (all optional):
//   candidates   {reply: {status, body}} answers the candidates call as given;
//                {families, memory_check, ...} replace those members of the default answer
//   startReply   {status, body}: the answer to starting runs
//   runsReply    {status, body}: the answer to every poll of the run list while it is set
//   failModels   model ids whose runs end "failed" with error_code "model_error"
//   stepsPerRun  polls a run takes from "queued" to its end (default 4)
//   report       {polls, error}: how many polls the report job runs, or the error it fails with
//   seed         {datasets: [{dataset_id, label, stale}], runs: [{run_id, family, job_type, model_id, status}]}:
//                what a project holds when the engine first sees it (for tests that start mid-chain)
import { createHash } from 'node:crypto';
import { randomId, refuse, scripted } from '../http.mjs';
import { isSurveyColumn } from '../survey-extract.mjs';
import { artifactFile, csvTable } from './chart.mjs';
import { CLEANED_SURVEY } from './cleaning.mjs';
import { reportFile } from './report-files.mjs';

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

const COEF_COLUMNS = ['term', 'estimate', 'or_or_beta', 'ci_low', 'ci_high', 'p'];

// A run's table file: what the results card shows of the run, its
// coefficients when it has them, else its metrics.
function tableCsv(metrics, coefficients) {
  return coefficients
    ? csvTable(COEF_COLUMNS, coefficients.map((row) => COEF_COLUMNS.map((column) => row[column])))
    : csvTable(['metric', 'value'], metrics.map(({ metric, value }) => [metric, value]));
}

// The coefficients of the run's features beyond the survey columns (a wide extract's).
function widerTerms(run) {
  return (run.features ?? []).filter((name) => !isSurveyColumn(name)).map((term, k) => {
    const estimate = Math.round(((k % 7) - 3) * 41) / 10_000;
    const or = Math.exp(estimate);
    return { term, estimate, or_or_beta: Math.round(or * 1000) / 1000, ci_low: Math.round(or * 970) / 1000, ci_high: Math.round(or * 1031) / 1000, p: Math.round((0.02 + (k % 11) / 12) * 1000) / 1000 };
  });
}

// What a succeeded run produced: aggregates only, as the engine writes them,
// counted on the rows of the dataset it ran on.
function runResults(run, project) {
  const id = run.run_id;
  const { n_rows: n, columns } = project.shapeOf(run.dataset_id);
  const smokerMissing = columns.find((column) => column.name === 'smoker')?.n_missing ?? 0;
  const figure = (name, caption_zh) => ({ artifact_id: `${id}_${name}`, name, caption_zh, thumb: true, dpi: 300, rerenderable: true, kind: 'figure', size_bytes: 182_400 });
  const logistic = run.family === 'glm_survey';
  const clustering = run.job_type === 'clustering';
  const metrics = logistic
    ? [{ metric: 'n', value: n }, { metric: 'aic', value: 3121.48 }, { metric: 'pseudo_r2', value: 0.087 }]
    : clustering
      ? [{ metric: 'k', value: 3 }, { metric: 'silhouette', value: 0.41 }, { metric: 'n', value: n }]
      : [{ metric: 'auc', value: 0.781 }, { metric: 'accuracy', value: 0.842 }, { metric: 'n_test', value: Math.round(n / 5) }];
  const coefficients = logistic
    ? [
      { term: 'waist_cm', estimate: 0.031, or_or_beta: 1.031, ci_low: 1.018, ci_high: 1.045, p: 0.00002 },
      { term: 'age', estimate: 0.052, or_or_beta: 1.053, ci_low: 1.041, ci_high: 1.066, p: 0.0000001 },
      { term: 'sex[male]', estimate: 0.412, or_or_beta: 1.51, ci_low: 1.12, ci_high: 2.03, p: 0.007 },
      { term: 'smoker[current]', estimate: 0.388, or_or_beta: 1.474, ci_low: 0.98, ci_high: 2.21, p: 0.061 },
      ...widerTerms(run),
    ]
    : null;
  return {
    metrics_table: metrics,
    coef_tables: coefficients ? [{ artifact_id: `${id}_coef`, rows: coefficients }] : [],
    figures: logistic
      ? [figure('main_forest', '主要暴露的加权 OR 森林图'), figure('calibration', '校准曲线')]
      : clustering
        ? [figure('cluster_sizes', '各簇人数'), figure('cluster_profile', '各簇特征均值（标准化）')]
        : [figure('roc', 'ROC 曲线（留出集）'), figure('importance', '特征重要性')],
    tables: [{ artifact_id: `${id}_table`, name: `${run.model_id}_estimates`, caption_zh: '模型估计表', size_bytes: Buffer.byteLength(tableCsv(metrics, coefficients)), path_ext: 'csv', kind: 'table' }],
    warnings: logistic && smokerMissing > 0 ? [`smoker 有 ${smokerMissing} 个缺失值按完整病例处理`] : [],
    interpretation_input: { outcome: 'chd', exposure: 'waist_cm', design: 'survey-weighted', n },
  };
}

export function artifactsOf(project) {
  return project.runs
    .filter((run) => run.status === 'succeeded')
    .flatMap((run) => {
      const results = runResults(run, project);
      return [...results.figures, ...results.tables].map(({ artifact_id, kind, name, caption_zh, size_bytes, dpi = null, rerenderable = false }) => ({
        artifact_id, kind, name, caption_zh, size_bytes, dpi, rerenderable,
      }));
    });
}

// A table of the project, {name, csv}: a preparation step's or a succeeded run's; null when there is none of that id.
function tableOf(project, id) {
  const prepared = project.preparationArtifacts.find((artifact) => artifact.artifact_id === id && artifact.kind === 'table');
  if (prepared) return { name: prepared.name, csv: prepared.csv };
  for (const run of project.runs.filter((r) => r.status === 'succeeded')) {
    const results = runResults(run, project);
    const table = results.tables.find((entry) => entry.artifact_id === id);
    if (table) return { name: table.name, csv: tableCsv(results.metrics_table, results.coef_tables[0]?.rows ?? null) };
  }
  return null;
}

// Bar heights (out of 15) drawn for each kind of run figure.
const FIGURE_BARS = { main_forest: [9, 9, 12, 7, 10], calibration: [2, 4, 6, 8, 10, 12, 14], roc: [6, 10, 12, 13, 14, 14], importance: [14, 10, 7, 5, 3, 2], cluster_sizes: [13, 9, 6], cluster_profile: [11, 4, 8, 13, 6] };

// The file behind a report file, a run's figure (a small PNG chart) or a
// run's table (a CSV), or null.
export function runArtifactFile(project, id) {
  const report = project.reportFiles.get(id);
  if (report) return { status: 200, ...reportFile(report.ext, report) };
  const found = artifactsOf(project).find((artifact) => artifact.artifact_id === id);
  if (!found) return null;
  return artifactFile(found, tableOf(project, id)?.csv ?? '', FIGURE_BARS[found.name] ?? FIGURE_BARS.calibration);
}

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

function reportResult(project, body) {
  project.reports += 1;
  const reportId = body?.report_id ?? randomId('rpt');
  const formats = body?.formats ?? {};
  // The bundle holds each table the report includes, as its own download does.
  const included = (Array.isArray(body?.included_tables) ? body.included_tables : []).map((id) => tableOf(project, id)).filter(Boolean);
  const tables = Object.fromEntries(included.map(({ name, csv }) => [`${name}.csv`, csv]));
  const file = (kind, ext) => {
    const name = `report_v${project.reports}.${ext}`;
    const artifactId = `${reportId}_${ext}`;
    // The file is made again from these whenever it is fetched.
    const made = { ext, reportId, version: project.reports, tables };
    project.reportFiles.set(artifactId, made);
    const { bytes } = reportFile(ext, made);
    return { path: `reports/${reportId}/v${project.reports}/${name}`, name, sha256: sha256(bytes), size: bytes.length, kind, artifact_id: artifactId };
  };
  const files = [
    formats.docx !== false && file('docx', 'docx'),
    formats.pdf !== false && file('pdf', 'pdf'),
    formats.tables_bundle !== false && file('tables_bundle', 'zip'),
    formats.tiff_bundle === true && { ...file('tiff_bundle', 'tiff.zip'), artifact_id: null, skipped_reason: '没有可重渲染的图' },
  ].filter(Boolean);
  return { report_id: reportId, version: project.reports, output_files: files };
}
const ENDED = new Set(['succeeded', 'failed', 'cancelled']);

// The dataset as the analysis cards read it: label, freshness, columns and size
// (the delivered extract's, unless the version has its own).
export function datasetView(dataset) {
  return {
    label: LABELS[dataset.kind] ?? dataset.kind,
    stale: false,
    columns: CLEANED_SURVEY.columns,
    n_rows: CLEANED_SURVEY.n_rows,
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

// After a restart: the runs that had not ended died with the engine that ran them.
export function endInterruptedRuns(project) {
  for (const run of project.runs.filter((r) => !ENDED.has(r.status))) {
    Object.assign(run, {
      status: 'failed',
      eta_s: null,
      error_code: 'engine_restarted',
      log_tail: [...(run.log_tail ?? []), 'ERROR: the engine stopped during the run; it was not resumed'],
    });
  }
}

// Puts the scenario's datasets and runs into the project, once.
function seedProject(project, seed) {
  if (project.seeded || !seed) return;
  project.seeded = true;
  for (const dataset of seed.datasets ?? []) {
    project.datasets.push({ kind: dataset.label, created_at: new Date().toISOString(), ...dataset });
  }
  for (const run of seed.runs ?? []) {
    project.runs.push({ progress: run.status === 'succeeded' ? 1 : 0, stage: 'done', eta_s: null, rss_peak_mb: 420, error_code: '', log_tail: [], polls: 0, ...run });
  }
}

// Answers an analysis route of `project`, or returns null for any other path.
export function handleAnalysis(method, rest, body, project, settings, jobs) {
  const analysis = settings() ?? {};
  seedProject(project, analysis.seed);
  if (method === 'POST' && rest === 'report') {
    const script = analysis.report ?? {};
    const jobId = jobs.create({ kind: 'report', polls: script.polls ?? 3, error: script.error ?? null, note: '合成 DOCX / PDF', result: () => reportResult(project, body) });
    return { status: 200, body: { job_id: jobId } };
  }
  if (method === 'POST' && rest === 'methods/candidates') {
    const script = analysis.candidates ?? {};
    if (script.reply) return scripted(script.reply);
    // The dataset's columns beyond the survey columns (a wide extract's) are proposed as features too.
    const wider = project.shapeOf(body?.dataset_id).columns.map((column) => column.name).filter((name) => !isSurveyColumn(name));
    const roles = { ...DEFAULT_CANDIDATES.column_roles, features: [...DEFAULT_CANDIDATES.column_roles.features, ...wider] };
    return { status: 200, body: { ...DEFAULT_CANDIDATES, column_roles: roles, ...script, dataset_id: body?.dataset_id ?? null } };
  }
  if (method === 'POST' && rest === 'runs') {
    if (analysis.startReply) return scripted(analysis.startReply);
    const selected = Array.isArray(body?.selected) ? body.selected : [];
    const runs = selected.map((entry) => ({
      run_id: randomId('run'), family: entry.family, job_type: entry.job_type, model_id: entry.model_id,
      status: 'queued', progress: 0, stage: 'queued', eta_s: null, rss_peak_mb: null, error_code: '',
      log_tail: [], polls: 0, dataset_id: body.dataset_id, created_at: new Date().toISOString(),
      features: Array.isArray(body.column_roles?.features) ? body.column_roles.features : [],
    }));
    project.runs.push(...runs);
    return { status: 200, body: { run_ids: runs.map((run) => run.run_id) } };
  }
  if (method === 'GET' && rest === 'runs') {
    if (analysis.runsReply) return scripted(analysis.runsReply);
    for (const run of project.runs) step(run, analysis.stepsPerRun ?? 4, analysis.failModels ?? []);
    return { status: 200, body: { runs: project.runs.map(({ polls, ...run }) => run) } };
  }
  const one = /^runs\/([^/]+)(\/cancel)?$/.exec(rest);
  if (one && ((method === 'GET' && !one[2]) || (method === 'POST' && one[2]))) {
    const run = project.runs.find((r) => r.run_id === decodeURIComponent(one[1]));
    if (!run) return refuse(404, 'run_not_found', '没有这个运行');
    if (one[2] && !ENDED.has(run.status)) {
      Object.assign(run, { status: 'cancelled', eta_s: null, log_tail: [...run.log_tail, 'terminated'] });
    }
    const { polls, ...shown } = run;
    const results = run.status === 'succeeded' ? runResults(run, project) : {};
    return { status: 200, body: one[2] ? { ok: true } : { ...shown, ...results } };
  }
  return null;
}

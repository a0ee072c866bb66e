// The imputation and description routes of the stand-in engine, on a project
// of ./projects.mjs, for a survey extract much like the development
// catalogue's health examination data:
//
//   POST /projects/{pid}/impute/options {dataset_id}      missing rates and the method catalogue, at once
//   POST /projects/{pid}/impute/execute {dataset_id, method_id, fit_scope, random_seed, per_column_override}
//                                                          a job; its result names the new imputed dataset
//   POST /projects/{pid}/describe {dataset_id, group_by, weighted, survey_design}
//                                                          a job; its result is Table 1, figures, correlations,
//                                                          missingness, warnings and a digest
//   GET  /projects/{pid}/artifacts/{id}                    a small PNG chart (a CSV for a table), served
//                                                          by ./projects.mjs with preparationFile
//
// Each operation can be scripted like every project operation (scenario
// field projects.ops, see ./scenario.mjs): {reply: {status, body}} answers at
// once; otherwise a job reads "running" to `polls` status requests and ends
// with `result` (the default below) or fails with `error`. impute/options is
// no job: `error` answers it with status 500, `result` replaces its answer.
// Scenario field projects.preparation (all optional): missing {column: rate}
// replaces the missing rates impute/options reports (all 0: nothing to
// impute); disabled {method_id: reason} makes catalogue methods unavailable;
// datasets [{dataset_id, kind, columns}] are known to every project from the
// start, with the extract's columns unless they name their own (so a test
// may begin at any card).
//
// Counts follow the dataset's own size and columns (an imported package's
// profile, ./delivery.mjs), those of the survey extract for a dataset the
// project does not know.
import { randomId, scripted } from '../http.mjs';
import { EXTRACT_COLUMNS, EXTRACT_ROWS, atSize, isSurveyColumn } from '../survey-extract.mjs';
import { artifactFile, csvTable } from './chart.mjs';

// The columns never imputed: identifiers, design, time and the outcome.
const PROTECTED = new Set(['id', 'weight', 'psu', 'strata', 'time', 'target']);
const imputable = (column) => column.n_missing > 0 && !PROTECTED.has(column.role ?? column.role_suggestion) && !column.is_target_candidate;

const HINTS = { bmi: 'MAR：与年龄、腰围相关', waist_cm: 'MAR：体检未完成者多缺', smoker: 'MCAR 可能' };

const option = (method_id, method, label_zh, why, est_time_s, est_memory_mb, caveats = []) => ({
  method_id, method, label_zh, why, est_time_s, est_memory_mb, caveats, disabled_reason: null,
});

// The catalogue IM00–IM09; applicable columns are filled in per dataset.
const CATALOGUE = [
  option('IM00', 'none', '不插补', '缺失很少时保留原样，由下游模型自行处理', 0, 0),
  option('IM01', 'complete_case', '完整病例', '删除含缺失的行；缺失率低且 MCAR 时无偏', 1, 40, ['会减少样本量']),
  option('IM02', 'mean_mode', '均值/众数', '最快，但低估方差', 1, 40, ['低估方差与相关']),
  option('IM03', 'mice_pmm', '多重插补（PMM）', 'MAR 下的稳妥默认，保留分布形状', 18, 320),
  option('IM04', 'knn', 'KNN 插补', '利用相似样本，适合中等缺失', 9, 260),
  option('IM05', 'iterative_bayes', '迭代贝叶斯回归', '连续变量间相关强时表现好', 12, 280),
  option('IM06', 'random_forest', '随机森林插补', '能处理非线性与交互', 45, 900, ['耗时较长']),
  option('IM07', 'hot_deck', '热卡插补', '按分层在同组内抽取', 6, 120),
  option('IM08', 'indicator', '缺失指示变量', '把缺失本身当作信息', 1, 60, ['仅适合作预测，不适合推断']),
  option('IM09', 'time_interp', '时间插值', '纵向数据按时间插值', 2, 80),
];
const REASONS = { IM09: '无时间列（time 角色为空）' };

// Whether any value of the dataset is missing (none once it was imputed).
const hasMissing = (project, datasetId) => project.shapeOf(datasetId).columns.some((column) => column.n_missing > 0);

// The missing rate of each column of a dataset.
function missingRates(project, datasetId, settings) {
  if (settings.missing) return Object.entries(settings.missing).map(([col, rate]) => ({ col, rate }));
  const { n_rows: nRows, columns } = project.shapeOf(datasetId);
  return columns.map(({ name, n_missing }) => ({ col: name, rate: !nRows ? 0 : Math.round((n_missing / nRows) * 10000) / 10000 }));
}

function imputeOptions(project, body, settings) {
  const missing = missingRates(project, body?.dataset_id, settings).map((entry) => ({ ...entry, mechanism_hint: HINTS[entry.col] ?? '' }));
  const withMissing = missing.filter((entry) => entry.rate > 0).map((entry) => entry.col);
  const disabled = { ...REASONS, ...(settings.disabled ?? {}) };
  const options = CATALOGUE.map((entry) => ({
    ...entry,
    applicable_cols: entry.method_id === 'IM00' ? [] : withMissing,
    disabled_reason: disabled[entry.method_id] ?? null,
  }));
  return { dataset_id: body?.dataset_id ?? null, missing_summary: missing, options };
}

const CHARTS = {
  hist: [3, 6, 10, 14, 12, 8, 5, 2],
  bar: [11, 7, 4],
  heat: [14, 3, 9, 12, 2, 7],
  pattern: [14, 1, 2, 1, 14, 1],
};

// A figure of this run as the engine lists it; its kind picks the PNG drawn for it.
const figure = (run, name, caption_zh, chart) => ({ artifact_id: `${run}_${name}`, name, caption_zh, thumb: true, kind: 'figure', chart, size_bytes: 48_200, dpi: 150, rerenderable: false });
// A table of this run whose file holds `csv`, what the card shows of it.
const table = (run, name, caption_zh, csv) => ({ artifact_id: `${run}_${name}`, name, caption_zh, kind: 'table', size_bytes: Buffer.byteLength(csv), dpi: null, rerenderable: false, csv });
// An artifact as a job's result lists it.
const listed = ({ artifact_id, name, caption_zh, thumb }) => ({ artifact_id, name, caption_zh, ...(thumb === undefined ? {} : { thumb }) });

function imputeResult(project, body) {
  const run = randomId('imp');
  const method = String(body?.method_id ?? 'IM03');
  const input = project.shapeOf(body?.dataset_id);
  // Complete cases: the rows with a missing value go (131 of the full extract).
  const completeRows = input.n_rows - atSize(131, input.n_rows);
  const outputId = project.addDataset('imputed', {
    parent_id: project.dataset(body?.dataset_id)?.dataset_id ?? null,
    n_rows: method === 'IM01' ? completeRows : input.n_rows,
    // Not imputing keeps the gaps; every other method leaves none.
    columns: method === 'IM00' ? input.columns : input.columns.map((column) => ({ ...column, n_missing: 0 })),
  });
  const columns = input.columns.filter(imputable);
  const figures = columns.map((column) => figure(run, `${column.name}_before_after`, `${column.name} 插补前后分布`, 'hist'));
  project.preparationArtifacts.push(...figures);
  const imputing = method !== 'IM00' && method !== 'IM01';
  return {
    output_dataset_id: outputId,
    method_id: method,
    n_imputed_cells: imputing ? columns.reduce((sum, column) => sum + column.n_missing, 0) : 0,
    columns: imputing ? columns.map((column) => column.name) : [],
    figures: imputing ? figures.map(listed) : [],
    ...(method === 'IM01' ? { rows_after: completeRows } : {}),
  };
}

// Levels of the columns a Table 1 can be grouped by.
const LEVELS = { chd: ['否', '是'], sex: ['女', '男'], smoker: ['从不', '既往', '当前'], sdmvpsu: ['1', '2'] };
// Each level's share of the extract (../survey-extract.mjs), in the order of LEVELS; even shares for another column.
const SHARES = { chd: [0.924, 0.076], sex: [0.514, 0.486], smoker: [0.57, 0.25, 0.18], sdmvpsu: [0.5, 0.5] };

// The rows of each group: by the levels' shares, the last group taking what is left.
function groupCounts(groupBy, levels, nRows) {
  const shares = SHARES[groupBy] ?? levels.map(() => 1 / levels.length);
  const counts = shares.slice(0, -1).map((share) => Math.round(share * nRows));
  return [...counts, nRows - counts.reduce((sum, n) => sum + n, 0)];
}

const count = (n) => n.toLocaleString('en-US');

// Table 1 rows of a dataset of `nRows` rows: overall, then one value per group
// (a small drift per group; the grouping column's own row is 100 % in its group).
function table1Rows(groupBy, groups, weighted, nRows) {
  const pct = (base) => (weighted ? base + 0.7 : base);
  const spread = (values) => groups.map((_, k) => values[k % values.length]);
  const own = (variable, level, values) => (variable === groupBy ? groups.map((group) => (group === level ? '100.0%' : '0.0%')) : spread(values));
  return [
    { variable: 'n', level: null, overall: weighted ? `${count(nRows)}（加权 2.31 亿）` : count(nRows), groups: groups.length ? groupCounts(groupBy, groups, nRows).map(count) : [], p_or_note: '' },
    { variable: 'age', level: null, overall: '47.9 (16.8)', groups: spread(['46.8 (16.5)', '64.1 (11.2)', '51.0 (15.9)']), p_or_note: groups.length ? '<0.001' : '' },
    { variable: 'sex', level: '男', overall: `${pct(48.6).toFixed(1)}%`, groups: own('sex', '男', ['47.9%', '58.8%', '52.3%']), p_or_note: groups.length ? '0.004' : '' },
    { variable: 'bmi', level: null, overall: '29.1 (6.8)', groups: spread(['29.0 (6.8)', '30.4 (6.9)', '28.7 (6.1)']), p_or_note: groups.length ? '0.002' : '' },
    { variable: 'waist_cm', level: null, overall: '99.1 (16.2)', groups: spread(['98.6 (16.1)', '106.2 (15.0)', '97.4 (15.3)']), p_or_note: groups.length ? '<0.001' : '' },
    { variable: 'smoker', level: '当前', overall: `${pct(17.9).toFixed(1)}%`, groups: own('smoker', '当前', ['17.6%', '21.3%', '18.8%']), p_or_note: groups.length ? '0.09' : '' },
    { variable: 'chd', level: '是', overall: `${pct(7.6).toFixed(1)}%`, groups: spread(['—', '—', '8.1%']), p_or_note: '结局' },
  ];
}

// What a description adds for the dataset's columns beyond the survey columns
// (a wide extract's): a distribution figure and a Table 1 row for each.
function widerDescription(run, groups, columns) {
  const mean = (k) => 20 + ((k * 37) % 180) / 2;
  return columns.filter((column) => !isSurveyColumn(column.name)).reduce((wider, { name, dtype }, k) => {
    const bar = dtype === 'category';
    const artifact = figure(run, `${name}_${bar ? 'bar' : 'hist'}`, `${name} ${bar ? '构成' : '分布'}`, bar ? 'bar' : 'hist');
    const overall = bar ? `${(20 + ((k * 13) % 60)).toFixed(1)}%` : `${mean(k).toFixed(1)} (${(mean(k) / 6).toFixed(1)})`;
    wider.figures.push(artifact);
    wider.distributions.push({ column: name, artifact_id: artifact.artifact_id });
    wider.rows.push({ variable: name, level: bar ? '首类' : null, overall, groups: groups.map(() => overall), p_or_note: groups.length ? (0.05 + (k % 9) / 10).toFixed(2) : '' });
    (bar ? wider.categorical : wider.numeric).push(name);
    return wider;
  }, { figures: [], distributions: [], rows: [], numeric: [], categorical: [] });
}

function describeResult(project, body) {
  const run = randomId('dsc');
  const groupBy = typeof body?.group_by === 'string' && body.group_by !== '' ? body.group_by : null;
  const weighted = body?.weighted === true;
  const levels = groupBy === null ? [] : (LEVELS[groupBy] ?? ['组 A', '组 B']);
  const missing = hasMissing(project, body?.dataset_id);
  const figures = [
    figure(run, 'age_hist', '年龄分布', 'hist'),
    figure(run, 'bmi_hist', 'BMI 分布', 'hist'),
    figure(run, 'waist_cm_hist', '腰围分布', 'hist'),
    figure(run, 'sex_bar', '性别构成', 'bar'),
    figure(run, 'smoker_bar', '吸烟状况构成', 'bar'),
    figure(run, 'corr_heatmap', weighted ? '加权相关热图' : '相关热图', 'heat'),
    ...(missing ? [figure(run, 'missing_pattern', '缺失模式', 'pattern')] : []),
  ];
  const { n_rows: nRows, columns } = project.shapeOf(body?.dataset_id);
  const wider = widerDescription(run, levels, columns);
  figures.push(...wider.figures);
  const rows = [...table1Rows(groupBy, levels, weighted, nRows), ...wider.rows];
  const pairs = [['bmi', 'waist_cm', 0.89], ['age', 'waist_cm', 0.21], ['age', 'chd', 0.19], ['waist_cm', 'chd', 0.12], ['bmi', 'chd', 0.08]];
  const tables = [
    table(run, 'table1', groupBy === null ? 'Table 1（总体）' : `Table 1（按 ${groupBy} 分组）`, csvTable(
      ['变量', '水平', '总体', ...levels, 'p / 注'],
      rows.map((row) => [row.variable, row.level, row.overall, ...row.groups, row.p_or_note]),
    )),
    table(run, 'correlation', '相关系数矩阵', csvTable(['变量 A', '变量 B', 'r'], pairs)),
  ];
  project.preparationArtifacts.push(...figures, ...tables);
  const rates = missingRates(project, body?.dataset_id, {});
  return {
    table1: { group_by: groupBy, weighted, variance_method: weighted ? 'taylor' : 'none', rows, group_levels: levels },
    figures: figures.map(listed),
    tables: tables.map(listed),
    distributions: [
      ...['age', 'bmi', 'waist_cm', 'sex', 'smoker'].map((column) => ({ column, artifact_id: `${run}_${column}_${column === 'sex' || column === 'smoker' ? 'bar' : 'hist'}` })),
      ...wider.distributions,
    ],
    correlation: {
      method: 'pearson',
      top_pairs: pairs,
      artifact_id: `${run}_corr_heatmap`,
    },
    missingness: {
      by_column: rates.map(({ col, rate }) => ({ column: col, rate })),
      pattern_artifact: missing ? `${run}_missing_pattern` : null,
    },
    warnings: ['waist_cm 与 bmi 高度相关（r=0.89）', ...(weighted ? [] : ['未加权：患病率不代表总体'])],
    digest: {
      n_rows: nRows,
      n_cols: columns.length,
      group_by: groupBy,
      group_levels: levels,
      weighted,
      outcome_candidates: ['chd'],
      numeric: ['age', 'bmi', 'waist_cm', ...wider.numeric],
      categorical: ['sex', 'smoker', 'chd', ...wider.categorical],
      high_corr_pairs: [['bmi', 'waist_cm']],
    },
  };
}

// The file behind an artifact a preparation step made, or null.
export function preparationFile(project, id) {
  const found = project.preparationArtifacts.find((entry) => entry.artifact_id === id);
  return found ? artifactFile(found, found.csv ?? '', CHARTS[found.chart] ?? CHARTS.hist) : null;
}

// ---------------------------------------------------------------- routes

const JOBS = {
  'impute/execute': { note: '拟合插补器（目标列与保护列不参与）', result: imputeResult },
  describe: { note: 'Table 1 / 分布 / 相关 / 缺失', result: describeResult },
};

// Adds the datasets the scenario names to the project, once.
function seedDatasets(project, datasets = []) {
  for (const { dataset_id, kind = 'clean', columns: own = EXTRACT_COLUMNS } of datasets) {
    if (project.dataset(dataset_id)) continue;
    const missing = kind !== 'imputed';
    const columns = own.map((column) => (missing ? column : { ...column, n_missing: 0 }));
    project.addDataset(kind, { dataset_id, n_rows: EXTRACT_ROWS, columns });
  }
}

// Answers an imputation or description route of `project`, or returns null
// for any other path. `settings` is the scenario's `projects` field.
export function handlePreparation(method, rest, body, project, { jobs, settings }) {
  const { ops = {}, preparation = {} } = settings ?? {};
  seedDatasets(project, preparation.datasets);
  if (method !== 'POST') return null;
  const script = ops[rest] ?? {};
  if (rest === 'impute/options') {
    if (script.reply) return scripted(script.reply);
    if (script.error) return { status: 500, body: { detail: script.error } };
    return { status: 200, body: script.result ?? imputeOptions(project, body, preparation) };
  }
  const job = JOBS[rest];
  if (!job) return null;
  if (script.reply) return scripted(script.reply);
  const jobId = jobs.create({
    kind: rest,
    polls: script.polls,
    note: script.note ?? job.note,
    error: script.error ?? null,
    result: script.result ?? (() => job.result(project, body)),
  });
  return { status: 200, body: { job_id: jobId } };
}

// The artifacts the preparation steps made, as the project lists them.
export const preparationArtifacts = (project) =>
  project.preparationArtifacts.map(({ chart, thumb, csv, ...artifact }) => artifact);

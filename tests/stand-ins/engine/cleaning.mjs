// The cleaning routes of the stand-in engine, on a project of ./projects.mjs,
// for a survey extract much like the development catalogue's health
// examination data (seqn, age, sex, bmi, waist_cm, smoker, chd and the design
// columns wtmec2yr, sdmvpsu, sdmvstra):
//
//   POST /projects/{pid}/clean/detect {dataset_id}            the detector's rules, at once
//   POST /projects/{pid}/clean/preview {dataset_id, rules}    a trial run with sample rows, at once
//   POST /projects/{pid}/clean/execute {dataset_id, rules, supplement?}
//        a job that writes the cleaned version (and first the supplemented
//        one when tables are joined); a rule without a text rule_id is
//        refused with 422 bad_rule
//   POST /projects/{pid}/supplement/plan {dataset_id}         the join plan of the supplementary tables
//
// The estimates follow the size of the dataset (an imported package's own),
// the duplicate records found are those its profile shows (rows beyond the
// distinct participant numbers), and the supplementary tables are those its
// package carried; a dataset id
// the project does not know is taken as a raw version of the survey extract
// with three supplementary tables, so a test may start from any id.
//
// Scripting (scenario field `projects`, see ./scenario.mjs): `ops[OP]` as for
// every operation ({reply} answers at once; clean/execute's job takes polls,
// note and error), and `cleaning` (all optional):
//   rules                the detector's rules in place of the default ones
//   supplementAvailable  template ids of the tables detection reports (default:
//                        those of the imported package, else three)
//   upstreamTransforms   the platform's transformations detection reports (default:
//                        those of the imported package, else two of the survey's)
//   sampleRows           how many sample rows a preview carries (default 60)
//   acceptNullRule       accept rules without a rule_id (no bad_rule)
import { refuse, scripted } from '../http.mjs';
import { EXTRACT_COLUMNS, EXTRACT_ROWS, atSize, seeded } from '../survey-extract.mjs';

export const CLEANING_OPS = new Set(['clean/detect', 'clean/preview', 'clean/execute', 'supplement/plan']);

export const SURVEY_ROWS = EXTRACT_ROWS;

// The key of the analysis unit, a participant, in the main table and the supplementary ones.
const UNIT_KEY = 'seqn';

// What the detector marks on the columns of the survey extract.
const MARKS = {
  age: { range_flags: ['top_coded_80'] },
  bmi: { range_flags: ['gt_max'] },
  smoker: { sentinel_hits: ['refused', 'dont_know'] },
};

export const SURVEY_COLUMNS = EXTRACT_COLUMNS.map((column) => ({
  role_suggestion: column.role,
  sentinel_hits: [],
  range_flags: [],
  ...column,
  ...MARKS[column.name],
}));

// The participants of a dataset: the distinct values of the unit key as its
// profile counts them (a row each without that column). The rows beyond
// them repeat a participant.
function participantsOf({ n_rows: nRows, columns }) {
  const key = columns.find((column) => column.name === UNIT_KEY);
  return key && Number.isFinite(key.n_unique) ? Math.min(nRows, key.n_unique) : nRows;
}

// The detector's rules for a dataset {n_rows, columns}: the duplicates its
// profile shows, and for the other rules what each touches in the full
// extract, at the dataset's size.
function rulesFor(dataset) {
  const nRows = dataset.n_rows;
  const rule = (rule_id, action, columns, params, affected_rows_est, risk, default_on, rationale) => {
    const affected_pct = nRows > 0 ? Math.round((affected_rows_est / nRows) * 10000) / 100 : 0;
    return { rule_id, action, columns, params, affected_rows_est, affected_pct, rationale, default_on, enabled: default_on, risk };
  };
  const scaled = (touched) => atSize(touched, nRows);
  const duplicates = nRows - participantsOf(dataset);
  return [
    rule('CL05', 'recode_sentinel', ['smoker'], { codes: [7, 9], to: null }, scaled(38), 'low', true, '问卷拒答（7）与不知道（9）编码为缺失'),
    duplicates > 0
      ? rule('CL02', 'drop_duplicates', [UNIT_KEY], { keep: 'first' }, duplicates, 'low', true, `${UNIT_KEY} 应唯一，发现 ${duplicates} 行重复记录`)
      : rule('CL02', 'none', [], {}, 0, 'low', false, `${UNIT_KEY} 唯一，未发现重复记录`),
    rule('CL03', 'set_na_out_of_range', ['bmi'], { min: 12, max: 80, bounds: [12, 80] }, scaled(3), 'med', true, 'BMI 超出生理范围的值置为缺失'),
    rule('CL01', 'none', [], {}, 0, 'low', false, '未发现全空行或全空列'),
    rule('CL08', 'winsorize', ['waist_cm'], { lower_q: 0.005, upper_q: 0.995 }, scaled(52), 'med', false, '腰围两端极值缩尾（0.5% / 99.5%）'),
    rule('CL04', 'recode_category', ['sex'], { mapping: { 1: 'male', 2: 'female' } }, nRows, 'low', true, '性别编码映射为标签'),
    rule('CL07', 'drop_rows', ['wtmec2yr'], { where: 'wtmec2yr == 0' }, scaled(14), 'high', false, '体检权重为 0 的行不属于体检样本；删除会改变加权总体'),
  ];
}

export const DEFAULT_RULES = rulesFor({ n_rows: SURVEY_ROWS, columns: SURVEY_COLUMNS });

const DEFAULT_TRANSFORMS = [
  { label: '年龄顶部编码', detail: 'RIDAGEYR ≥ 80 记为 80', source: 'package' },
  { label: '两周期权重合并', detail: 'wtmec2yr 按 2017–2020 合并周期重算', source: 'package' },
];

// The detector's estimates: what its rules would do, all of them enabled.
function deltaEstimate(rules) {
  const total = (actions) => rules.filter((r) => actions.has(r.action)).reduce((sum, r) => sum + r.affected_rows_est, 0);
  return { rows_dropped_est: total(DROPS_ROWS), cells_to_na_est: total(SETS_MISSING), cols_dropped_est: 0 };
}

export const DEFAULT_SUPPLEMENT_TABLES = [
  {
    template_id: 'nhanes.dr1tot', file: 'supplementary/dr1tot.csv', rows: 4890, prefix: 'dr1',
    columns: ['seqn', 'dr1tkcal', 'dr1tsfat', 'dr1tsodi'], manifest_join_key: 'seqn', unit_of_analysis: 'participant',
    join_key: 'seqn', join_level: 'unit', join_source: 'manifest',
    overlap_unit: 0.955, overlap_admission: null, overlap_group: null, skipped_reason: null, note: null,
  },
  {
    template_id: 'nhanes.rxq_rx', file: 'supplementary/rxq_rx.csv', rows: 11230, prefix: 'rx',
    columns: ['seqn', 'rxddays', 'rxd_chd_med'], manifest_join_key: null, unit_of_analysis: 'prescription',
    join_key: 'seqn', join_level: 'unit', join_source: 'auto',
    overlap_unit: 0.612, overlap_admission: null, overlap_group: null, skipped_reason: null,
    note: '一人多行：按 seqn 聚合为计数与首末值',
  },
  {
    template_id: 'nhanes.paxmin', file: 'supplementary/paxmin.csv', rows: 86400, prefix: 'pax',
    columns: ['paxn', 'paxmts'], manifest_join_key: null, unit_of_analysis: 'minute',
    join_key: null, join_level: null, join_source: null,
    overlap_unit: null, overlap_admission: null, overlap_group: null,
    skipped_reason: '找不到与主表共有的连接键（需要 seqn）', note: null,
  },
];

// Actions that remove rows, and the one that removes columns.
const DROPS_ROWS = new Set(['drop_duplicates', 'drop_rows', 'drop_out_of_range']);
const DROPS_COLUMNS = 'drop_columns';
const SETS_MISSING = new Set(['recode_sentinel', 'set_na_out_of_range']);
const OUTCOME_WORDS = ['chd', 'death', 'outcome'];

// Sample rows of the survey extract (seeded, the same on every run): row-level
// values that must never reach a prompt.
export function sampleRows(count) {
  const random = seeded(20171);
  const between = (low, high, digits = 0) => Number((low + random() * (high - low)).toFixed(digits));
  return Array.from({ length: count }, (_, i) => ({
    seqn: 93703 + i * 7,
    age: Math.round(between(20, 80)),
    sex: random() < 0.5 ? 1 : 2,
    bmi: i % 17 === 5 ? null : between(17.5, 52, 2),
    waist_cm: i % 13 === 4 ? null : between(61, 148, 1),
    smoker: [1, 2, 3, 7, 9][Math.floor(random() * 5)],
    chd: random() < 0.08 ? 1 : 0,
    wtmec2yr: between(2150, 98000, 2),
    sdmvpsu: random() < 0.5 ? 1 : 2,
    sdmvstra: 134 + Math.floor(random() * 15),
  }));
}

function datasetOf(project, id) {
  let dataset = project.dataset(id);
  if (!dataset) {
    dataset = { dataset_id: id, kind: 'raw', created_at: new Date().toISOString() };
    project.datasets.push(dataset);
  }
  if (!dataset.columns) Object.assign(dataset, { columns: SURVEY_COLUMNS, n_rows: SURVEY_ROWS });
  return dataset;
}

// What the enabled rules do to the extract.
function effect(rules, nRows) {
  const perRule = {};
  let dropped = 0;
  const colsDropped = [];
  for (const r of rules) {
    const affected = Number.isFinite(r?.affected_rows_est) ? r.affected_rows_est : 0;
    if (typeof r?.rule_id === 'string') perRule[r.rule_id] = affected;
    if (DROPS_ROWS.has(r?.action)) dropped += affected;
    if (r?.action === DROPS_COLUMNS) colsDropped.push(...(Array.isArray(r.columns) ? r.columns : []));
  }
  return { rows_before: nRows, rows_after: Math.max(0, nRows - dropped), per_rule_affected: perRule, cols_dropped: colsDropped };
}

const csvRows = (bytes) => bytes.toString('utf8').trim().split('\n').map((line) => line.split(','));

/**
 * The supplementary tables of an imported package (`files` by name, its
 * supplementary/*.csv, described by the manifest's `supplementary_tables`) as
 * the join plan lists them: joined per participant when a table has the
 * main table's key, with the share of the main table's participants it has
 * rows for.
 */
export function packageTables(files, manifest) {
  const described = new Map((Array.isArray(manifest.supplementary_tables) ? manifest.supplementary_tables : []).map((entry) => [entry?.file, entry]));
  const [mainHeader, ...mainRows] = csvRows(files['data.csv']);
  const mainKeys = new Set(mainRows.map((row) => row[mainHeader.indexOf(UNIT_KEY)]));
  return Object.keys(files)
    .filter((file) => /^supplementary\/[^/]+\.csv$/.test(file))
    .map((file) => {
      const entry = described.get(file) ?? {};
      const name = file.slice('supplementary/'.length, -'.csv'.length);
      const [columns, ...rows] = csvRows(files[file]);
      const keyAt = columns.indexOf(UNIT_KEY);
      const keys = new Set(keyAt < 0 ? [] : rows.map((row) => row[keyAt]));
      const matched = [...mainKeys].filter((key) => keys.has(key)).length;
      const keyed = keyAt >= 0;
      return {
        template_id: typeof entry.template_id === 'string' ? entry.template_id : name,
        file,
        rows: rows.length,
        prefix: name,
        columns,
        manifest_join_key: typeof entry.join_key === 'string' ? entry.join_key : null,
        unit_of_analysis: null,
        join_key: keyed ? UNIT_KEY : null,
        join_level: keyed ? 'unit' : null,
        join_source: keyed ? (entry.join_key === UNIT_KEY ? 'manifest' : 'auto') : null,
        overlap_unit: keyed && mainKeys.size > 0 ? matched / mainKeys.size : null,
        overlap_admission: null,
        overlap_group: null,
        skipped_reason: keyed ? null : `找不到与主表共有的连接键（需要 ${UNIT_KEY}）`,
        note: keyed && rows.length > keys.size ? `一人多行：按 ${UNIT_KEY} 聚合为计数与首末值` : null,
      };
    });
}

// The supplementary tables beside `dataset`: those of its package when it was
// imported from one, else (a dataset a test names) the default three.
const tablesOf = (dataset) => dataset.supplementary_tables ?? DEFAULT_SUPPLEMENT_TABLES;

// Template ids of the tables detection reports.
const availableTables = (knobs, dataset) => knobs.supplementAvailable ?? tablesOf(dataset).map((t) => t.template_id);

function planOf(knobs, dataset) {
  const available = availableTables(knobs, dataset);
  return {
    dataset_id: dataset.dataset_id,
    available: available.length > 0,
    unit_key: UNIT_KEY,
    admission_key: null,
    group_key: null,
    join: 'auto',
    max_columns: 200,
    tables: tablesOf(dataset).filter((t) => available.includes(t.template_id)),
  };
}

// Aggregates per participant of a main table of `participants`: counts, min/max/mean of the measures, first and last values.
function joinTable(table, participants) {
  const measures = table.columns.filter((c) => c !== table.join_key);
  const added = [`${table.prefix}__n_rows`, ...measures.flatMap((c) => [`${table.prefix}__${c}_mean`, `${table.prefix}__${c}_last`])];
  const kinds = Object.fromEntries(added.map((c) => [c, c.endsWith('_n_rows') ? 'count' : c.endsWith('_mean') ? 'mean' : 'last']));
  return {
    ...table,
    n_rows_used: table.rows,
    n_units_with_rows: Math.round(participants * table.overlap_unit),
    n_units_matched: Math.round(participants * table.overlap_unit),
    added_columns: added,
    column_kinds: kinds,
    skipped_columns: [],
    duplicate_columns: {},
    truncated_columns: 0,
  };
}

function supplementResult(request, knobs, dataset) {
  const plan = planOf(knobs, dataset);
  const participants = participantsOf(dataset);
  const wanted = Array.isArray(request?.tables) ? request.tables : [];
  const tables = wanted.map((id) => {
    const table = plan.tables.find((t) => t.template_id === id);
    if (!table) return { template_id: id, join_level: null, skipped_reason: '交付包里没有这张补充表', added_columns: [], n_units_matched: 0 };
    return table.join_level && !table.skipped_reason ? joinTable(table, participants) : { ...table, added_columns: [], n_units_matched: 0 };
  });
  const added = tables.flatMap((t) => t.added_columns);
  const leakage = added
    .filter((c) => OUTCOME_WORDS.some((word) => c.toLowerCase().includes(word)))
    .map((column) => ({ column, reason: '来源列名含结局词元，标为 ignore' }));
  return { n_added: added.length, truncated: 0, warnings: [], excluded_leakage: leakage, tables };
}

// The columns a join adds to a main table of `nRows` rows, as the engine profiles them.
function joinedColumns(joined, nRows) {
  const leaked = new Set(joined.excluded_leakage.map((entry) => entry.column));
  return joined.tables.flatMap((table) =>
    table.added_columns.map((name) => {
      const count = table.column_kinds[name] === 'count';
      return {
        name,
        dtype: count ? 'int64' : 'float64',
        n_missing: count ? 0 : nRows - table.n_units_matched,
        n_unique: table.n_units_matched,
        is_target_candidate: false,
        role: leaked.has(name) ? 'ignore' : 'feature',
      };
    }),
  );
}

function execute(body, project, knobs) {
  const input = datasetOf(project, body.dataset_id);
  const joined = body.supplement ? supplementResult(body.supplement, knobs, input) : null;
  const columns = joined ? [...input.columns, ...joinedColumns(joined, input.n_rows)] : input.columns;
  // The job's result is made when it succeeds, so the new versions exist only then.
  return () => {
    const supplementedId = joined && joined.n_added > 0 ? project.addDataset('supplemented', { columns, n_rows: input.n_rows }) : null;
    const outcome = effect(body.rules, input.n_rows);
    const kept = columns.filter((c) => !outcome.cols_dropped.includes(c.name));
    return {
      output_dataset_id: project.addDataset('clean', { columns: kept, n_rows: outcome.rows_after }),
      input_dataset_id: supplementedId ?? body.dataset_id,
      supplemented_dataset_id: supplementedId,
      supplement: joined,
      ...outcome,
    };
  };
}

function badRequest(op, body, knobs) {
  if (typeof body?.dataset_id !== 'string' || body.dataset_id === '') return refuse(422, 'bad_request', 'dataset_id 必须是非空文本');
  if (op !== 'clean/preview' && op !== 'clean/execute') return null;
  if (!Array.isArray(body.rules)) return refuse(422, 'bad_rule', 'rules 必须是列表');
  const index = body.rules.findIndex((r) => typeof r?.rule_id !== 'string');
  if (index >= 0 && !knobs.acceptNullRule) return refuse(422, 'bad_rule', `rules[${index}].rule_id 必须是文本`);
  return null;
}

// Answers a cleaning route of `project` ({status, body}).
export function handleCleaning(op, body, project, { jobs, settings }) {
  const scripts = settings() ?? {};
  const script = scripts.ops?.[op] ?? {};
  if (script.reply) return scripted(script.reply);
  const knobs = scripts.cleaning ?? {};
  const refused = badRequest(op, body, knobs);
  if (refused) return refused;
  const dataset = datasetOf(project, body.dataset_id);

  switch (op) {
    case 'clean/detect': {
      const rules = knobs.rules ?? rulesFor(dataset);
      return {
        status: 200,
        body: {
          dataset_id: dataset.dataset_id,
          rules,
          delta_est: deltaEstimate(rules),
          upstream_transforms: knobs.upstreamTransforms ?? dataset.upstream_transforms ?? DEFAULT_TRANSFORMS,
          supplement_available: availableTables(knobs, dataset),
        },
      };
    }
    case 'clean/preview':
      return {
        status: 200,
        body: { ...effect(body.rules, dataset.n_rows), sample: sampleRows(knobs.sampleRows ?? 60) },
      };
    case 'supplement/plan':
      return { status: 200, body: planOf(knobs, dataset) };
    default: {
      const jobId = jobs.create({
        kind: op,
        polls: script.polls,
        note: script.note ?? '执行清洗规则，写入 cleaned 版本',
        error: script.error ?? null,
        result: script.result ?? execute(body, project, knobs),
      });
      return { status: 200, body: { job_id: jobId, status: 'running', progress: 0, note: '排队中' } };
    }
  }
}

// The stand-in engine's imputation and description routes, called in
// process: what a development run shows by default, and what a test can script.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { engineProjects as engine, parseCsv } from './stand-in-support.mjs';

const DATASETS = { preparation: { datasets: [{ dataset_id: 'ds_clean', kind: 'clean' }] } };

test('impute/options reports the missing rates and the catalogue at once', () => {
  const { call } = engine(DATASETS);
  const answer = call('POST', '/impute/options', { dataset_id: 'ds_clean' });
  assert.equal(answer.status, 200);
  const missing = answer.body.missing_summary.filter((entry) => entry.rate > 0);
  // The extract once cleaned: 5,114 rows, with the implausible BMIs and the refusal codes among the missing values.
  assert.deepEqual(missing.map((entry) => [entry.col, entry.rate]), [['bmi', 0.0086], ['waist_cm', 0.017], ['smoker', 0.0098]]);
  assert.equal(answer.body.missing_summary.length, 10);
  assert.deepEqual(answer.body.options.map((o) => o.method_id), ['IM00', 'IM01', 'IM02', 'IM03', 'IM04', 'IM05', 'IM06', 'IM07', 'IM08', 'IM09']);
  assert.equal(answer.body.options.find((o) => o.method_id === 'IM09').disabled_reason, '无时间列（time 角色为空）');
  assert.deepEqual(answer.body.options.find((o) => o.method_id === 'IM03').applicable_cols, ['bmi', 'waist_cm', 'smoker']);
});

test('impute/options follows the scenario: no missing values, disabled methods, failures, replies', () => {
  const settings = { preparation: { missing: { bmi: 0, age: 0 }, disabled: { IM03: '内存不足' } } };
  const { call } = engine(settings);
  const answer = call('POST', '/impute/options', { dataset_id: 'ds_x' }).body;
  assert.deepEqual(answer.missing_summary.map((entry) => entry.rate), [0, 0]);
  assert.equal(answer.options.find((o) => o.method_id === 'IM03').disabled_reason, '内存不足');
  settings.ops = { 'impute/options': { error: { code: 'profile_failed', message: '读不出剖析' } } };
  assert.deepEqual(call('POST', '/impute/options', {}), { status: 500, body: { detail: { code: 'profile_failed', message: '读不出剖析' } } });
  settings.ops = { 'impute/options': { reply: { status: 409, body: { detail: { code: 'stale', message: '版本已过期' } } } } };
  assert.equal(call('POST', '/impute/options', {}).status, 409);
});

test('impute/execute runs as a job that writes an imputed dataset without missing values', () => {
  const { call, finish } = engine(DATASETS);
  const ticket = call('POST', '/impute/execute', { dataset_id: 'ds_clean', method_id: 'IM03', fit_scope: 'train_only', random_seed: 42, per_column_override: {} });
  const job = finish(ticket.body.job_id);
  assert.equal(job.status, 'succeeded');
  assert.equal(job.result.n_imputed_cells, 44 + 87 + 50);
  assert.deepEqual(job.result.columns, ['bmi', 'waist_cm', 'smoker']);
  assert.equal(job.result.figures.length, 3);
  assert.ok(job.result.figures.every((figure) => figure.thumb === true && figure.caption_zh.endsWith('插补前后分布')));
  const datasets = call('GET', '').body.datasets;
  const output = datasets.find((dataset) => dataset.dataset_id === job.result.output_dataset_id);
  assert.equal(output.kind, 'imputed');
  assert.ok(output.columns.every((column) => column.n_missing === 0));
  const again = call('POST', '/impute/options', { dataset_id: output.dataset_id }).body;
  assert.ok(again.missing_summary.every((entry) => entry.rate === 0), 'nothing is missing after imputation');
});

test('complete cases report the rows kept and impute nothing', () => {
  const { call, finish } = engine(DATASETS);
  const job = finish(call('POST', '/impute/execute', { dataset_id: 'ds_clean', method_id: 'IM01' }).body.job_id);
  // A dataset whose complete rows the engine was not told: the 5,114 rows less
  // those the gaps of bmi (44), waist_cm (87) and smoker (50) take, independently.
  assert.deepEqual([job.result.n_imputed_cells, job.result.columns, job.result.rows_after], [0, [], 4935]);
});

test('no imputation (IM00) keeps the missing values, which the next options and the description still report', () => {
  const { call, finish } = engine(DATASETS);
  const job = finish(call('POST', '/impute/execute', { dataset_id: 'ds_clean', method_id: 'IM00' }).body.job_id);
  const output = job.result.output_dataset_id;
  const missing = (entries) => entries.filter((entry) => entry.rate > 0).map((entry) => [entry.col ?? entry.column, entry.rate]);
  const expected = [['bmi', 0.0086], ['waist_cm', 0.017], ['smoker', 0.0098]];
  assert.deepEqual(missing(call('POST', '/impute/options', { dataset_id: output }).body.missing_summary), expected);
  const described = finish(call('POST', '/describe', { dataset_id: output, group_by: 'chd', weighted: false }).body.job_id).result;
  assert.deepEqual(missing(described.missingness.by_column), expected);
  assert.notEqual(described.missingness.pattern_artifact, null);
});

test("a Table 1 grouped by any column splits its rows among the groups, and shows the grouping column's own row as the groups themselves", () => {
  const { call, finish } = engine(DATASETS);
  const table1 = (group_by) => finish(call('POST', '/describe', { dataset_id: 'ds_clean', group_by, weighted: false }).body.job_id).result.table1;
  const counts = (rows) => rows.find((row) => row.variable === 'n').groups.map((n) => Number(n.replace(/,/g, '')));
  for (const [groupBy, expected] of [['chd', [4725, 389]], ['sex', [2629, 2485]], ['smoker', [2915, 1279, 920]], ['sdmvpsu', [2557, 2557]]]) {
    assert.deepEqual(counts(table1(groupBy).rows), expected, groupBy);
  }
  const bySmoker = table1('smoker');
  assert.deepEqual(bySmoker.rows.find((row) => row.variable === 'smoker').groups, ['0.0%', '0.0%', '100.0%']);
  assert.deepEqual(table1('sex').rows.find((row) => row.variable === 'sex').groups, ['0.0%', '100.0%']);
});

test('describe groups and weights as asked, and lists figures that are served as PNG charts', () => {
  const { call, finish } = engine(DATASETS);
  const body = { dataset_id: 'ds_clean', group_by: 'chd', weighted: true, survey_design: { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' } };
  const result = finish(call('POST', '/describe', body).body.job_id).result;
  assert.equal(result.table1.group_by, 'chd');
  assert.equal(result.table1.variance_method, 'taylor');
  assert.deepEqual(result.table1.group_levels, ['否', '是']);
  assert.ok(result.table1.rows.every((row) => row.groups.length === 2));
  assert.ok(result.figures.length >= 3 && result.figures.every((figure) => figure.thumb));
  assert.equal(result.missingness.pattern_artifact, result.figures.at(-1).artifact_id);

  const png = call('GET', `/artifacts/${result.figures[0].artifact_id}`);
  assert.equal(png.contentType, 'image/png');
  assert.deepEqual([...png.bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  assert.deepEqual([png.bytes.readUInt32BE(16), png.bytes.readUInt32BE(20)], [240, 160]);
  assert.equal(call('GET', `/artifacts/${result.tables[0].artifact_id}`).contentType, 'text/csv; charset=utf-8');

  const plain = finish(call('POST', '/describe', { ...body, group_by: null, weighted: false }).body.job_id).result;
  assert.deepEqual([plain.table1.group_by, plain.table1.weighted, plain.table1.variance_method], [null, false, 'none']);
  assert.ok(plain.table1.rows.every((row) => row.groups.length === 0));
});

test("a described table's file holds what the card shows of it, in the size listed", () => {
  const { call, finish } = engine(DATASETS);
  for (const [groupBy, levels] of [['chd', ['否', '是']], ['smoker', ['从不', '既往', '当前']], [null, []]]) {
    const result = finish(call('POST', '/describe', { dataset_id: 'ds_clean', group_by: groupBy, weighted: true }).body.job_id).result;
    const listed = call('GET', '').body.artifacts;
    const file = (name) => {
      const { artifact_id: id } = result.tables.find((table) => table.name === name);
      const served = call('GET', `/artifacts/${id}`);
      assert.equal(listed.find((artifact) => artifact.artifact_id === id).size_bytes, served.bytes.length, `${name} by ${groupBy}: its listed size`);
      return parseCsv(served.bytes.toString());
    };
    const [header, ...rows] = file('table1');
    assert.deepEqual(header, ['变量', '水平', '总体', ...levels, 'p / 注']);
    assert.deepEqual(rows, result.table1.rows.map((row) => [row.variable, row.level ?? '', row.overall, ...row.groups, row.p_or_note]));
    assert.equal(rows.length, 7);
    const [, ...pairs] = file('correlation');
    assert.deepEqual(pairs, result.correlation.top_pairs.map(([a, b, r]) => [a, b, String(r)]));
  }
});

test('describe fails or stays running as scripted', () => {
  const settings = { ...DATASETS, ops: { describe: { polls: 1, error: { code: 'describe_failed', message: '描述统计失败' } } } };
  const { call, finish } = engine(settings);
  const job = finish(call('POST', '/describe', { dataset_id: 'ds_clean' }).body.job_id);
  assert.deepEqual([job.status, job.error], ['failed', { code: 'describe_failed', message: '描述统计失败' }]);
});

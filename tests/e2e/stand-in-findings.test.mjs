// What the cleaning finds is what the delivered extract holds, checked over
// HTTP alone: each rule the detector proposes (C06) counts values the
// package's data.csv holds and the import check's profile (C05) marks, at
// every size the quote gives, and its preview shows the extract's rows; the
// version the cleaning writes is the extract with those rules applied, row
// by row, as the imputation (C07: its missing rates and complete cases) and
// the description (C08) then count it, the extract 10 or 500 columns wide.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { profileCsv } from '../stand-ins/engine/profile.mjs';
import { extractCsv } from '../stand-ins/survey-extract.mjs';
import { unzip, zip } from '../stand-ins/zip.mjs';
import { devScenario } from './pages.mjs';
import { engineBase, engineCaller, engineProcess, platformFor } from './stand-in-support.mjs';

const TEMPLATE = 'nhanes.demo_core';
const CYCLES = ['2011-2012', '2013-2014', '2015-2016', '2017-2018'];

// The cells of a data.csv, read by column name.
function tableOf(text) {
  const [header, ...rows] = text.trim().split('\n').map((line) => line.split(','));
  const at = (name) => header.indexOf(name);
  return { header, rows, at, values: (name) => rows.map((row) => row[at(name)]) };
}

const filled = (values) => values.filter((value) => value !== '').map(Number);

// Values beyond the `q` and 1 − `q` quantiles, interpolated between the sorted values.
function beyondQuantiles(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const quantile = (p) => {
    const h = (sorted.length - 1) * p;
    const low = Math.floor(h);
    return sorted[low] + (h - low) * ((sorted[low + 1] ?? sorted[low]) - sorted[low]);
  };
  return values.filter((value) => value < quantile(q) || value > quantile(1 - q)).length;
}

// Each rule of the detector: the rows of the delivered table that hold what
// it mends, and the count of them C05's profile gives (null where the
// profile has no mark for it).
const FINDINGS = [
  {
    rule: 'CL05', action: 'recode_sentinel',
    held: (table) => table.values('smoker').filter((value) => value === '7' || value === '9').length,
    marked: (column) => column('smoker').sentinel_hits.reduce((sum, hit) => sum + hit.n_rows, 0),
  },
  {
    rule: 'CL02', action: 'drop_duplicates',
    held: (table) => table.rows.length - new Set(table.values('seqn')).size,
    marked: (column, profile) => profile.n_rows - column('seqn').n_unique,
  },
  {
    rule: 'CL03', action: 'set_na_out_of_range',
    held: (table) => filled(table.values('bmi')).filter((bmi) => bmi < 12 || bmi > 80).length,
    marked: (column) => column('bmi').range_hits.gt_max,
  },
  {
    rule: 'CL08', action: 'winsorize',
    held: (table) => beyondQuantiles(filled(table.values('waist_cm')), 0.005),
    marked: null,
  },
  {
    rule: 'CL04', action: 'recode_category',
    held: (table) => table.values('sex').filter((code) => code === '1' || code === '2').length,
    marked: (column, profile) => (column('sex').dtype === 'int64' ? profile.n_rows - column('sex').n_missing : 0),
  },
  {
    rule: 'CL07', action: 'drop_rows',
    held: (table) => table.values('wtmec2yr').filter((weight) => Number(weight) === 0).length,
    marked: (column) => column('wtmec2yr').range_hits.zero_weight,
  },
];

// The package of the template quoted at `cycles` cycles, delivered: its data.csv and its pull descriptor.
async function deliveredExtract(send, cycles) {
  const templates = [{ template_id: TEMPLATE, params: { cycles: CYCLES.slice(0, cycles) } }];
  const quote = (await send('POST', '/research/datasets/quote', { database_id: 'nhanes', templates, idempotency_key: `q${cycles}` })).json;
  const submitted = (await send('POST', '/research/datasets', { database_id: 'nhanes', templates, quote_id: quote.quote_id, confirmation: true, idempotency_key: `s${cycles}` })).json;
  for (let i = 0; i < 3; i += 1) await send('GET', `/research/datasets/${submitted.dataset_id}`);
  const descriptor = (await send('GET', `/research/datasets/${submitted.dataset_id}/download`)).json;
  const content = await fetch(descriptor.download_url, { headers: { authorization: 'Bearer tok_x' } });
  return { rows: quote.estimate.rows, csv: unzip(Buffer.from(await content.arrayBuffer()))['data.csv'].toString(), descriptor };
}

test('every rule the cleaning proposes mends values the delivered extract holds and its import profile marks, at every size; the preview shows its rows', async (t) => {
  const platform = await platformFor(t, devScenario());
  const call = engineCaller(await engineBase(t, { delivery: { polls: 0 } }, platform.apiBase));
  const engine = async (method, path, body) => (await call(method, path, body)).json;
  for (const cycles of [2, 1, 4]) {
    const { rows, csv, descriptor } = await deliveredExtract(platform.send, cycles);
    const table = tableOf(csv);
    const job = await engine('POST', `/projects/prj_f${cycles}/package`, { download_url: descriptor.download_url, bearer_token: 'tok_x', package_sha256: descriptor.package_sha256 });
    const imported = (await engine('GET', `/jobs/${job.job_id}`)).result;
    const profile = imported.profile_summary;
    const column = (name) => profile.columns.find((entry) => entry.name === name);
    const detected = await engine('POST', `/projects/prj_f${cycles}/clean/detect`, { dataset_id: imported.dataset_id });

    for (const { rule, action, held, marked } of FINDINGS) {
      const proposed = detected.rules.find((entry) => entry.rule_id === rule);
      const holds = held(table);
      assert.ok(holds > 0, `${rows} rows, ${rule}: the extract holds something to mend`);
      assert.deepEqual([proposed.action, proposed.affected_rows_est], [action, holds], `${rows} rows, ${rule}: C06 proposes what the extract holds`);
      if (marked) assert.equal(marked(column, profile), holds, `${rows} rows, ${rule}: C05's profile marks it`);
    }
    const total = (actions) => detected.rules.filter((entry) => actions.includes(entry.action)).reduce((sum, entry) => sum + entry.affected_rows_est, 0);
    assert.deepEqual(detected.delta_est, { rows_dropped_est: total(['drop_duplicates', 'drop_rows']), cells_to_na_est: total(['recode_sentinel', 'set_na_out_of_range']), cols_dropped_est: 0 });
    // The marks C05 shows in its profile table (哨兵 n 种 and the range flags) are on the columns C06 then mends.
    const marks = profile.columns.filter((entry) => entry.sentinel_hits.length > 0 || entry.range_flags.length > 0);
    assert.deepEqual(marks.map((entry) => [entry.name, entry.sentinel_hits.length, entry.range_flags]), [['bmi', 0, ['gt_max']], ['smoker', 2, []], ['wtmec2yr', 0, ['zero_weight']]]);
    assert.equal(column('smoker').n_unique, 5, `${rows} rows: three answers and two codes`);

    // The preview's sample rows are the extract's own, as delivered.
    const enabled = detected.rules.filter((rule) => rule.enabled);
    const { sample } = await engine('POST', `/projects/prj_f${cycles}/clean/preview`, { dataset_id: imported.dataset_id, rules: enabled });
    const delivered = table.rows.slice(0, 60).map((row) => [Number(row[table.at('seqn')]), Number(row[table.at('sex')]), row[table.at('smoker')] || null]);
    assert.deepEqual(sample.map((row) => [row.seqn, row.sex, row.smoker]), delivered, `${rows} rows: the preview's sample`);
  }
});

// A package holding just `data.csv`: what the engine is given.
function packageForm(csv) {
  const form = new FormData();
  form.append('file', new Blob([zip({ 'data.csv': csv })]), 'pkg.zip');
  return form;
}

// The rows of `table` as `rules` leave them, each rule applied to the values as written.
function applyRules(table, rules) {
  let rows = table.rows.map((row) => [...row]);
  for (const { action, columns, params } of rules) {
    const at = table.at(columns[0]);
    const clear = (wrong) => rows.forEach((row) => { if (row[at] !== '' && wrong(row[at])) row[at] = ''; });
    if (action === 'recode_sentinel') for (const name of columns) rows.forEach((row) => { if (params.codes.map(String).includes(row[table.at(name)])) row[table.at(name)] = ''; });
    if (action === 'set_na_out_of_range') clear((value) => Number(value) < params.min || Number(value) > params.max);
    if (action === 'recode_category') rows.forEach((row) => { row[at] = params.mapping[row[at]] ?? row[at]; });
    if (action === 'drop_duplicates') {
      const seen = new Set();
      rows = rows.filter((row) => !seen.has(row[at]) && seen.add(row[at]));
    }
    if (action === 'drop_rows') rows = rows.filter((row) => Number(row[at]) !== 0);
  }
  return [table.header, ...rows].map((row) => row.join(',')).join('\n');
}

test('the cleaned version is the extract with the rules applied, as the imputation and the description count it', async (t) => {
  const cases = [
    { width: 10, rows: 5120, rules: 'recommended' },
    { width: 10, rows: 2560, rules: 'every one that drops or clears' },
    { width: 500, rows: 5120, rules: 'recommended' },
  ];
  for (const width of [10, 500]) {
    const { call, finish } = await engineProcess(t, { env: { STANDIN_EXTRACT_COLUMNS: String(width) }, scenario: { delivery: { polls: 0 }, projects: { ops: { 'clean/execute': { polls: 0 }, describe: { polls: 0 } } } } });
    const engine = async (method, path, body) => (await call(method, `/projects/prj_w${path}`, body)).json;
    for (const { rows, rules: which } of cases.filter((entry) => entry.width === width)) {
      const name = `${rows} rows × ${width} columns, ${which} rules`;
      const csv = extractCsv(rows, width);
      const raw = (await finish((await engine('POST', '/package', packageForm(csv))).job_id)).result.dataset_id;
      const detected = (await engine('POST', '/clean/detect', { dataset_id: raw })).rules;
      const rules = detected.filter((rule) => (which === 'recommended' ? rule.enabled : rule.action !== 'none' && rule.action !== 'winsorize'));
      const cleaned = (await finish((await engine('POST', '/clean/execute', { dataset_id: raw, rules })).job_id)).result;
      const applied = applyRules(tableOf(csv), rules);
      const expected = profileCsv(applied);
      const complete = tableOf(applied).rows.filter((row) => !row.includes('')).length;
      const version = (await engine('GET', '')).datasets.find((dataset) => dataset.dataset_id === cleaned.output_dataset_id);

      assert.deepEqual([cleaned.rows_after, version.n_rows], [expected.n_rows, expected.n_rows], `${name}: the rows left`);
      const shape = ({ name: column, dtype, n_missing, n_unique, sentinel_hits, range_flags }) => ({ column, dtype, n_missing, n_unique, sentinel_hits, range_flags });
      if (which === 'recommended') assert.deepEqual(version.columns.map(shape), expected.columns.map(shape), `${name}: the cleaned profile`);
      else {
        const counted = ({ name: column, dtype, n_missing }) => ({ column, dtype, n_missing });
        assert.deepEqual(version.columns.map(counted), expected.columns.map(counted), `${name}: the missing values`);
        const [smoker, seqn] = ['smoker', 'seqn'].map((column) => [version, expected].map((shown) => shown.columns.find((entry) => entry.name === column).n_unique));
        assert.deepEqual([smoker, seqn], [[3, 3], [expected.n_rows, expected.n_rows]], `${name}: answers and participants`);
      }

      // C07 reports the missing rates of that version; C08 describes its rows.
      const rate = (n) => Math.round((n / expected.n_rows) * 10000) / 10000;
      const options = await engine('POST', '/impute/options', { dataset_id: cleaned.output_dataset_id });
      assert.deepEqual(options.missing_summary.map(({ col, rate: share }) => [col, share]), expected.columns.map((column) => [column.name, rate(column.n_missing)]), `${name}: C07's missing rates`);
      const imputed = (await finish((await engine('POST', '/impute/execute', { dataset_id: cleaned.output_dataset_id, method_id: 'IM01' })).job_id)).result;
      assert.equal(imputed.rows_after, complete, `${name}: C07's complete cases`);
      const described = (await finish((await engine('POST', '/describe', { dataset_id: cleaned.output_dataset_id, group_by: 'smoker', weighted: false })).job_id)).result;
      assert.deepEqual([described.digest.n_rows, described.table1.group_levels.length], [expected.n_rows, 3], `${name}: C08`);
    }
  }
});

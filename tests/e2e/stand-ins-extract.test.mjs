// The development scenario tells of one dataset end to end, checked over HTTP
// alone: the quote's row estimate, the delivered package as the engine
// profiles it and the dataset the engine then analyses agree, at whatever
// size the quote gave; the export is charged once, at the first delivery
// descriptor.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { importPackage } from '../stand-ins/engine/delivery.mjs';
import { EXTRACT_ROWS, extractColumns, extractCsv } from '../stand-ins/survey-extract.mjs';
import { unzip, zip } from '../stand-ins/zip.mjs';
import { devScenario } from './pages.mjs';
import { engineBase, engineCaller, engineProcess, platformFor as startedPlatform } from './stand-in-support.mjs';

const DEV_SCENARIO = devScenario();
const TEMPLATE = 'nhanes.demo_core';

async function platformFor(t, scenario) {
  const platform = await startedPlatform(t, scenario, 'tok_x');
  const balance = async () => (await platform.send('GET', '/billing/balance')).json.amount;
  return { ...platform, balance };
}

async function engineFor(t, platformUrl) {
  const call = engineCaller(await engineBase(t, { delivery: { polls: 0 } }, platformUrl));
  return async (method, path, body) => (await call(method, path, body)).json;
}

// The template's parameters as the form first fills them: each field's default.
function defaultParams(template) {
  const fields = Object.entries(template.params_schema.properties);
  return Object.fromEntries(fields.filter(([, field]) => field.default !== undefined).map(([name, field]) => [name, field.default]));
}

// Quotes the template with its default parameters (and `params` over them) and submits that quote.
async function quoteAndSubmit(send, params = {}, key = 'x') {
  const catalogue = (await send('GET', '/research/datasets/templates?database_id=nhanes')).json;
  const templates = [{ template_id: TEMPLATE, params: { ...defaultParams(catalogue.templates.find((entry) => entry.template_id === TEMPLATE)), ...params } }];
  const quote = (await send('POST', '/research/datasets/quote', { database_id: 'nhanes', templates, idempotency_key: `quote-${key}` })).json;
  const submitted = await send('POST', '/research/datasets', {
    database_id: 'nhanes', templates, quote_id: quote.quote_id, confirmation: true, idempotency_key: `submit-${key}`,
  });
  assert.equal(submitted.status, 200);
  return { quote, datasetId: submitted.json.dataset_id };
}

test('the quote, the delivered package and the analysed dataset tell of one extract', async (t) => {
  const platform = await platformFor(t, DEV_SCENARIO);
  const engine = await engineFor(t, platform.apiBase);
  const { quote, datasetId } = await quoteAndSubmit(platform.send);
  assert.equal(quote.estimate.rows, 5120);
  assert.deepEqual(quote.estimated_rows, { [TEMPLATE]: 5120 });

  const statuses = [];
  for (let i = 0; i < 3; i += 1) statuses.push((await platform.send('GET', `/research/datasets/${datasetId}`)).json.status);
  assert.deepEqual(statuses, ['queued', 'running', 'succeeded']);
  const descriptor = (await platform.send('GET', `/research/datasets/${datasetId}/download`)).json;
  // The estimate holds within the tolerance the quote states for the final bytes.
  const ratio = descriptor.size_bytes / quote.estimated_bytes;
  assert.ok(ratio >= 0.8 && ratio <= 1.25, `${descriptor.size_bytes} bytes delivered for ${quote.estimated_bytes} estimated`);
  assert.ok(descriptor.size_bytes < 200_000, `a small package, got ${descriptor.size_bytes} bytes`);

  const job = await engine('POST', '/projects/prj_x/package', {
    download_url: descriptor.download_url, bearer_token: 'tok_x', package_sha256: descriptor.package_sha256,
  });
  const imported = await engine('GET', `/jobs/${job.job_id}`);
  assert.equal(imported.status, 'succeeded');
  const profile = imported.result.profile_summary;
  assert.deepEqual([profile.n_rows, profile.n_cols], [quote.estimate.rows, 10]);
  assert.deepEqual(imported.result.survey_design, { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' });
  assert.ok(imported.result.checks.every((check) => check.status !== 'fail'));
  assert.deepEqual(
    profile.columns.filter((column) => column.role_suggestion).map((column) => [column.name, column.role_suggestion]),
    [['seqn', 'id'], ['chd', 'target'], ['wtmec2yr', 'weight'], ['sdmvpsu', 'psu'], ['sdmvstra', 'strata']],
  );

  // The cleaning card's first call, then the dataset as every later card reads it.
  await engine('POST', '/projects/prj_x/clean/detect', { dataset_id: imported.result.dataset_id });
  const analysed = (await engine('GET', '/projects/prj_x')).datasets.find((dataset) => dataset.dataset_id === imported.result.dataset_id);
  assert.equal(analysed.n_rows, profile.n_rows);
  const shape = ({ name, dtype, n_missing, n_unique }) => ({ name, dtype, n_missing, n_unique });
  assert.deepEqual(analysed.columns.map(shape), profile.columns.map(shape));
});

const CYCLES = (n) => ['2011-2012', '2013-2014', '2015-2016', '2017-2018'].slice(0, n);
const share = (part, whole) => Math.round((part / whole) * 10000) / 10000;

// Each card's engine calls from the import (C05) to the description (C08) on
// a package of another size than the 5,120-row extract: every count they
// show is the package's.
test('a package of the size quoted is cleaned, imputed and described at that size', async (t) => {
  const platform = await platformFor(t, DEV_SCENARIO);
  const engine = await engineFor(t, platform.apiBase);
  // Starts a job and polls it to its end; its result.
  const jobResult = async (path, body) => {
    const { job_id: jobId } = await engine('POST', path, body);
    for (;;) {
      const job = await engine('GET', `/jobs/${jobId}`);
      if (job.status !== 'running') return job.result;
    }
  };
  for (const [cycles, rows] of [[1, 2_560], [4, 10_240]]) {
    const { quote, datasetId } = await quoteAndSubmit(platform.send, { cycles: CYCLES(cycles) }, cycles);
    assert.equal(quote.estimate.rows, rows);
    for (let i = 0; i < 3; i += 1) await platform.send('GET', `/research/datasets/${datasetId}`);
    const descriptor = (await platform.send('GET', `/research/datasets/${datasetId}/download`)).json;
    const project = `/projects/prj_${cycles}`;
    const imported = await jobResult(`${project}/package`, { download_url: descriptor.download_url, bearer_token: 'tok_x', package_sha256: descriptor.package_sha256 });
    const profile = imported.profile_summary;
    assert.equal(profile.n_rows, rows);
    const missing = Object.fromEntries(profile.columns.map((column) => [column.name, column.n_missing]));
    const raw = (await engine('GET', project)).datasets.find((dataset) => dataset.dataset_id === imported.dataset_id);
    assert.deepEqual([raw.n_rows, raw.columns], [rows, profile.columns], `${rows}: C06 reads the imported version`);

    const detected = await engine('POST', `${project}/clean/detect`, { dataset_id: raw.dataset_id });
    const relabel = detected.rules.find((rule) => rule.action === 'recode_category');
    assert.deepEqual([relabel.affected_rows_est, relabel.affected_pct], [rows, 100], `${rows}: a rule on every row`);
    const enabled = detected.rules.filter((rule) => rule.enabled);
    const preview = await engine('POST', `${project}/clean/preview`, { dataset_id: raw.dataset_id, rules: enabled });
    const dropped = enabled.filter((rule) => rule.action === 'drop_duplicates').reduce((sum, rule) => sum + rule.affected_rows_est, 0);
    assert.deepEqual([preview.rows_before, preview.rows_after], [rows, rows - dropped], `${rows}: the preview`);
    const cleaned = await jobResult(`${project}/clean/execute`, { dataset_id: raw.dataset_id, rules: enabled });
    assert.deepEqual([cleaned.rows_before, cleaned.rows_after], [rows, rows - dropped], `${rows}: the cleaning`);

    const options = await engine('POST', `${project}/impute/options`, { dataset_id: cleaned.output_dataset_id });
    assert.deepEqual(options.missing_summary.map(({ col, rate }) => [col, rate]), profile.columns.map(({ name }) => [name, share(missing[name], rows - dropped)]), `${rows}: C07's missing rates`);
    const imputed = await jobResult(`${project}/impute/execute`, { dataset_id: cleaned.output_dataset_id, method_id: 'IM03' });
    assert.equal(imputed.n_imputed_cells, missing.bmi + missing.waist_cm + missing.smoker, `${rows}: the cells imputed`);

    const described = await jobResult(`${project}/describe`, { dataset_id: imputed.output_dataset_id, group_by: 'chd', weighted: true });
    const counted = (rows - dropped).toLocaleString('en-US');
    assert.equal(described.table1.rows[0].overall, `${counted}（加权 2.31 亿）`, `${rows}: Table 1's n`);
    const [without, withChd] = described.table1.rows[0].groups.map((n) => Number(n.replace(/,/g, '')));
    assert.equal(without + withChd, rows - dropped, `${rows}: the groups add up`);
    assert.deepEqual([described.digest.n_rows, described.digest.n_cols], [rows - dropped, profile.n_cols], `${rows}: the digest`);
  }
});

// What the import check (C05) shows of the participant numbers is what the
// cleaning (C06) finds: the rows beyond the distinct numbers are the
// duplicates its rule drops, and the rows left are the participants, at
// every size the quote gives.
test('the duplicate records the cleaning finds are those the delivered extract holds, as its profile shows them', async (t) => {
  const platform = await platformFor(t, DEV_SCENARIO);
  const engine = await engineFor(t, platform.apiBase);
  for (const cycles of [2, 1, 4]) {
    const { quote, datasetId } = await quoteAndSubmit(platform.send, { cycles: CYCLES(cycles) }, `dup${cycles}`);
    for (let i = 0; i < 3; i += 1) await platform.send('GET', `/research/datasets/${datasetId}`);
    const descriptor = (await platform.send('GET', `/research/datasets/${datasetId}/download`)).json;
    const content = await fetch(descriptor.download_url, { headers: { authorization: 'Bearer tok_x' } });
    const numbers = unzip(Buffer.from(await content.arrayBuffer()))['data.csv'].toString().trim().split('\n').slice(1).map((line) => line.split(',')[0]);
    const rows = quote.estimate.rows;
    const participants = new Set(numbers).size;
    assert.ok(participants < rows, `${rows}: the extract repeats some participants`);

    const job = await engine('POST', `/projects/prj_dup${cycles}/package`, { download_url: descriptor.download_url, bearer_token: 'tok_x', package_sha256: descriptor.package_sha256 });
    const profile = (await engine('GET', `/jobs/${job.job_id}`)).result;
    const seqn = profile.profile_summary.columns.find((column) => column.name === 'seqn');
    assert.deepEqual([profile.profile_summary.n_rows, seqn.n_unique], [rows, participants], `${rows}: C05's profile`);

    const detected = await engine('POST', `/projects/prj_dup${cycles}/clean/detect`, { dataset_id: profile.dataset_id });
    const duplicates = detected.rules.find((rule) => rule.rule_id === 'CL02');
    assert.deepEqual([duplicates.action, duplicates.affected_rows_est], ['drop_duplicates', rows - participants], `${rows}: C06's rule`);
    assert.equal(duplicates.rationale, `seqn 应唯一，发现 ${rows - participants} 行重复记录`);
    const dropsRows = detected.rules.filter((rule) => ['drop_duplicates', 'drop_rows'].includes(rule.action));
    assert.equal(detected.delta_est.rows_dropped_est, dropsRows.reduce((sum, rule) => sum + rule.affected_rows_est, 0), `${rows}: C06's estimate`);
    const preview = await engine('POST', `/projects/prj_dup${cycles}/clean/preview`, { dataset_id: profile.dataset_id, rules: [duplicates] });
    assert.deepEqual([preview.rows_before, preview.rows_after], [rows, participants], `${rows}: one row a participant after the rule`);
  }
});

// A profile whose participant numbers are all distinct: nothing to drop.
test('the cleaning finds no duplicate records in an extract without them', async (t) => {
  const engine = await engineFor(t, 'http://127.0.0.1:9');
  const form = new FormData();
  form.append('file', new Blob([zip({ 'data.csv': 'seqn,age\n1,40\n2,51\n3,62\n' })]), 'pkg.zip');
  const job = await engine('POST', '/projects/prj_once/package', form);
  const { dataset_id: datasetId } = (await engine('GET', `/jobs/${job.job_id}`)).result;
  const detected = await engine('POST', '/projects/prj_once/clean/detect', { dataset_id: datasetId });
  const duplicates = detected.rules.find((rule) => rule.rule_id === 'CL02');
  assert.deepEqual([duplicates.action, duplicates.affected_rows_est, duplicates.enabled], ['none', 0, false]);
});

test('the export is charged once, at the first descriptor; free or unpaid exports charge nothing', async (t) => {
  const free = { pricing: { dataset_export: { free_rules: [{ database_id: 'nhanes', waive_transfer: true }] } } };
  const cases = [
    { name: 'priced', scenario: DEV_SCENARIO, statuses: [200, 200], charged: (quote) => quote.price_breakdown.total_cny },
    { name: 'free', scenario: { ...DEV_SCENARIO, ...free }, statuses: [200, 200], charged: () => 0 },
    { name: 'short', scenario: { ...DEV_SCENARIO, balance: { amount: 1, currency: 'CNY', plan: 'basic' } }, statuses: [402, 402], charged: () => 0 },
  ];
  for (const { name, scenario, statuses, charged } of cases) {
    const platform = await platformFor(t, scenario);
    const before = await platform.balance();
    const { quote, datasetId } = await quoteAndSubmit(platform.send);
    assert.equal(await platform.balance(), before, `${name}: nothing is charged at submit`);
    const answers = [];
    for (const _ of statuses) answers.push(await platform.send('GET', `/research/datasets/${datasetId}/download`));
    assert.deepEqual(answers.map((answer) => answer.status), statuses, name);
    if (statuses[0] === 402) assert.equal(answers[0].json.detail.code, 'dataset_charge_pending');
    assert.ok(name !== 'priced' || charged(quote) > 0, 'the development quote has a price');
    assert.equal(await platform.balance(), Math.round((before - charged(quote)) * 100) / 100, name);
  }
});

// Quotes and submits `templates` of `databaseId`, follows the job to its
// package and fetches it: the quote, the descriptor and the package's files.
async function delivered(platform, databaseId, templates, key) {
  const quote = (await platform.send('POST', '/research/datasets/quote', { database_id: databaseId, templates, idempotency_key: `quote-${key}` })).json;
  const submitted = await platform.send('POST', '/research/datasets', {
    database_id: databaseId, templates, quote_id: quote.quote_id, confirmation: true, idempotency_key: `submit-${key}`,
  });
  const datasetId = submitted.json.dataset_id;
  for (let i = 0; i < 3; i += 1) await platform.send('GET', `/research/datasets/${datasetId}`);
  const descriptor = (await platform.send('GET', `/research/datasets/${datasetId}/download`)).json;
  const content = await fetch(descriptor.download_url, { headers: { authorization: 'Bearer tok_x' } });
  const files = unzip(Buffer.from(await content.arrayBuffer()));
  return { quote, descriptor, files, datasetId };
}

test("what is quoted is delivered: each template's rows, and the bytes within the card's tolerance of [0.8, 1.25]", async (t) => {
  const platform = await platformFor(t, DEV_SCENARIO);
  const cases = [
    ['nhanes', [{ template_id: TEMPLATE, params: { cycles: CYCLES(2) } }]],
    ['nhanes', [{ template_id: TEMPLATE, params: { cycles: CYCLES(1) } }]],
    ['nhanes', [{ template_id: TEMPLATE, params: { cycles: CYCLES(4) } }]],
    ['nhanes', [{ template_id: TEMPLATE, params: { cycles: CYCLES(2) } }, { template_id: 'nhanes.labs_panel', params: { modules: ['TCHOL'] } }]],
    ['mimic-iv', [{ template_id: 'mimic_iv.sepsis_cohort', params: {} }]],
    ['aging-cohorts', [{ template_id: 'aging.wide_by_wave', params: {} }]],
  ];
  for (const [i, [databaseId, templates]] of cases.entries()) {
    const name = `${databaseId} ${templates.map((item) => `${item.template_id} ${JSON.stringify(item.params)}`).join(' + ')}`;
    const { quote, descriptor, files } = await delivered(platform, databaseId, templates, i);
    const manifest = JSON.parse(files['manifest.json']);
    const rowsOf = (file) => files[file].toString().trim().split('\n').length - 1;
    assert.deepEqual(manifest.files.map(rowsOf), templates.map((item) => quote.estimated_rows[item.template_id]), name);
    assert.equal(manifest.files.map(rowsOf).reduce((sum, n) => sum + n, 0), quote.estimate.rows, name);
    assert.equal(manifest.rows, rowsOf('data.csv'), name);
    const ratio = descriptor.size_bytes / quote.estimated_bytes;
    assert.ok(ratio >= 0.8 && ratio <= 1.25, `${name}: ${descriptor.size_bytes} bytes delivered for ${quote.estimated_bytes} quoted`);
  }
});

test('a controlled database delivers a controlled extract, an open one an open extract', async (t) => {
  const platform = await platformFor(t, DEV_SCENARIO);
  const engine = await engineFor(t, platform.apiBase);
  const exportPolicy = (disclosures) => disclosures.filter((text) => text.startsWith('export_policy:'));
  const cases = [
    ['mimic-iv', 'mimic_iv.sepsis_cohort', 'controlled'],
    ['nhanes', TEMPLATE, 'open'],
  ];
  for (const [databaseId, templateId, tier] of cases) {
    const { descriptor, files } = await delivered(platform, databaseId, [{ template_id: templateId, params: {} }], databaseId);
    assert.deepEqual([JSON.parse(files['manifest.json']).database_id, JSON.parse(files['manifest.json']).tier], [databaseId, tier]);
    const job = await engine('POST', '/projects/prj_x/package', { download_url: descriptor.download_url, bearer_token: 'tok_x', package_sha256: descriptor.package_sha256 });
    const imported = (await engine('GET', `/jobs/${job.job_id}`)).result;
    assert.equal(imported.database_id, databaseId);
    const [policy, ...others] = exportPolicy(imported.disclosures);
    assert.deepEqual(others, [], `${databaseId}: one export policy`);
    assert.match(policy, new RegExp(`\\btier=${tier}\\b`), databaseId);
    assert.equal(JSON.parse(files['provenance.json']).authorization_reference, tier === 'controlled' ? 'authz:controlled_open_access_policy' : undefined);
  }
});

const shapeOf = ({ name, dtype, n_missing, n_unique, is_target_candidate }) => ({ name, dtype, n_missing, n_unique, is_target_candidate });

test('a wider extract: its package profiles as its columns say, the survey columns first, then generated ones with missing values', () => {
  const columns = extractColumns(40);
  const imported = importPackage(zip({ 'data.csv': extractCsv(EXTRACT_ROWS, 40) }));
  assert.deepEqual(imported.result.profile_summary.columns.map(shapeOf), columns.map(shapeOf));
  assert.deepEqual(columns.slice(0, 10), extractColumns(10));
  assert.deepEqual(extractColumns(500).slice(0, 40), columns, 'a wider extract adds columns and keeps the others');
  const generated = columns.slice(10);
  assert.deepEqual(new Set(generated.map((column) => column.dtype)), new Set(['float64', 'category']));
  assert.ok(generated.filter((column) => column.n_missing > 0).length >= 15, 'most generated columns miss values');
  assert.ok(generated.every((column) => column.role === 'feature' && imported.result.profile_summary.columns.find((c) => c.name === column.name).role_suggestion === null));
});

test('STANDIN_EXTRACT_COLUMNS widens what the engine reports of every dataset: missing rates, the description and the methods', async (t) => {
  const { call } = await engineProcess(t, { env: { STANDIN_EXTRACT_COLUMNS: '40' }, scenario: { projects: { ops: { describe: { polls: 0 } } } } });
  const engine = async (method, path, body) => (await call(method, path, body)).json;
  const generated = extractColumns(40).slice(10).map((column) => column.name);
  const options = await engine('POST', '/projects/prj_w/impute/options', { dataset_id: 'ds_w' });
  assert.deepEqual(options.missing_summary.map((entry) => entry.col), extractColumns(40).map((column) => column.name));
  const described = await engine('GET', `/jobs/${(await engine('POST', '/projects/prj_w/describe', { dataset_id: 'ds_w', group_by: 'chd', weighted: true })).job_id}`);
  assert.equal(described.status, 'succeeded');
  assert.deepEqual(described.result.distributions.slice(5).map((entry) => entry.column), generated);
  assert.deepEqual(described.result.table1.rows.slice(7).map((row) => [row.variable, row.groups.length]), generated.map((name) => [name, 2]));
  assert.equal(described.result.figures.length, 7 + 30);
  const candidates = await engine('POST', '/projects/prj_w/methods/candidates', { dataset_id: 'ds_w' });
  assert.deepEqual(candidates.column_roles.features.slice(5), generated);
});

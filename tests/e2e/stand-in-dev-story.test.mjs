// The development scenario tells one story from the catalogue to the
// imputation, checked over HTTP alone: what the catalogue and the rights say
// of a controlled database's delivery is what the quote and the package
// give; the supplementary tables the cleaning offers to join are those the
// package holds, and the columns the join adds are the columns the
// imputation then counts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { unzip } from '../stand-ins/zip.mjs';
import { devScenario } from './pages.mjs';
import { engineBase, engineCaller, parseCsv, platformFor } from './stand-in-support.mjs';

const DEV_SCENARIO = devScenario();

async function storyFor(t) {
  const platform = await platformFor(t, DEV_SCENARIO);
  const call = engineCaller(await engineBase(t, { delivery: { polls: 0 }, projects: { ops: { 'clean/execute': { polls: 0 } } } }, platform.apiBase));
  const engine = async (method, path, body) => (await call(method, `/projects/prj_story${path}`, body)).json;
  const job = async (answer) => (await call('GET', `/jobs/${answer.job_id}`)).json;
  return { send: platform.send, engine, job };
}

// The templates quoted, submitted, delivered and imported: the quote, the files the job lists, those of the package and the raw dataset id.
async function deliverAndImport({ send, engine, job }, databaseId, templates) {
  const quote = (await send('POST', '/research/datasets/quote', { database_id: databaseId, templates, idempotency_key: `q-${databaseId}` })).json;
  const submitted = (await send('POST', '/research/datasets', { database_id: databaseId, templates, quote_id: quote.quote_id, confirmation: true, idempotency_key: `s-${databaseId}` })).json;
  let detail;
  do detail = (await send('GET', `/research/datasets/${submitted.dataset_id}`)).json;
  while (detail.status !== 'succeeded');
  const descriptor = (await send('GET', `/research/datasets/${submitted.dataset_id}/download`)).json;
  const files = unzip(Buffer.from(await (await fetch(descriptor.download_url, { headers: { authorization: 'Bearer tok_x' } })).arrayBuffer()));
  const imported = await job(await engine('POST', '/package', { download_url: descriptor.download_url, bearer_token: 'tok_x', package_sha256: descriptor.package_sha256 }));
  assert.equal(imported.status, 'succeeded');
  return { quote, listed: detail.result.files.map((file) => file.name ?? file), files, rawId: imported.result.dataset_id };
}

// Detection, the join plan and the cleaning with every joinable table, then the imputation's options.
async function cleanAndImpute({ engine, job }, rawId) {
  const detected = await engine('POST', '/clean/detect', { dataset_id: rawId });
  const plan = await engine('POST', '/supplement/plan', { dataset_id: rawId });
  const joinable = plan.tables.filter((table) => table.join_level && !table.skipped_reason).map((table) => table.template_id);
  const supplement = joinable.length ? { supplement: { tables: joinable, join: 'auto' } } : {};
  const cleaned = (await job(await engine('POST', '/clean/execute', { dataset_id: rawId, rules: [], ...supplement }))).result;
  const options = await engine('POST', '/impute/options', { dataset_id: cleaned.output_dataset_id });
  return { available: detected.supplement_available, plan, cleaned, imputedColumns: options.missing_summary.map((entry) => entry.col) };
}

test('a controlled database of the development run delivers rows, as its catalogue and rights say, and its package joins nothing', async (t) => {
  const story = await storyFor(t);
  const rights = (await story.send('GET', '/research/entitlements')).json;
  assert.equal(rights.feature_flags.controlled_rows_delivery_enabled, true);
  for (const databaseId of ['mimic-iv', 'eicu', 'seer']) {
    const catalogue = (await story.send('GET', `/research/datasets/templates?database_id=${databaseId}`)).json;
    assert.deepEqual([catalogue.tier, catalogue.controlled_rows_delivery_enabled], ['controlled', true], databaseId);
    assert.deepEqual(new Set(catalogue.templates.map((template) => template.delivery_mode)), new Set(['rows']), databaseId);
  }

  const { quote, listed, files, rawId } = await deliverAndImport(story, 'mimic-iv', [{ template_id: 'mimic_iv.sepsis_cohort', params: {} }]);
  assert.deepEqual([quote.delivery_mode, quote.compliance.tier, quote.estimate.rows], ['rows', 'controlled', 5120]);
  assert.equal(parseCsv(files['data.csv'].toString()).length - 1, 5120, 'the package holds the rows quoted');
  assert.deepEqual(listed, ['data.csv', 'manifest.json', 'provenance.json']);

  const { available, plan, cleaned, imputedColumns } = await cleanAndImpute(story, rawId);
  assert.deepEqual([available, plan.available, plan.tables], [[], false, []], 'no supplementary table to join');
  assert.deepEqual([cleaned.supplement, cleaned.supplemented_dataset_id], [null, null]);
  assert.equal(imputedColumns.length, 10);
});

test('a supplementary template is delivered as a supplementary table, whose join adds the columns the imputation counts', async (t) => {
  const story = await storyFor(t);
  const templates = [
    { template_id: 'nhanes.demo_core', params: { cycles: ['2015-2016', '2017-2018'] } },
    { template_id: 'nhanes.labs_panel', params: { modules: ['TCHOL', 'HDL'] } },
  ];
  const { quote, listed, files, rawId } = await deliverAndImport(story, 'nhanes', templates);
  assert.deepEqual(quote.estimated_rows, { 'nhanes.demo_core': 5120, 'nhanes.labs_panel': 8200 });
  assert.deepEqual(listed, ['data.csv', 'supplementary/labs_panel.csv', 'manifest.json', 'provenance.json']);
  const [header, ...labs] = parseCsv(files['supplementary/labs_panel.csv'].toString());
  assert.equal(labs.length, 8200, 'the table holds the rows quoted');
  const main = new Set(parseCsv(files['data.csv'].toString()).slice(1).map(([seqn]) => seqn));
  const matched = new Set(labs.map(([seqn]) => seqn).filter((seqn) => main.has(seqn))).size;

  const { available, plan, cleaned, imputedColumns } = await cleanAndImpute(story, rawId);
  assert.deepEqual(available, ['nhanes.labs_panel']);
  const [table] = plan.tables;
  assert.deepEqual(
    [table.file, table.rows, table.columns, table.join_key, table.join_level, table.join_source, table.skipped_reason],
    ['supplementary/labs_panel.csv', 8200, header, 'seqn', 'unit', 'manifest', null],
  );
  assert.equal(table.overlap_unit, matched / main.size, 'a share of the distinct participants of the extract');

  const measures = header.length - 1;
  const [joined] = cleaned.supplement.tables;
  assert.equal(cleaned.supplement.n_added, 1 + 2 * measures, 'a count, and a mean and a last value per measure');
  assert.equal(joined.n_units_matched, matched);
  assert.equal(imputedColumns.length, 10 + cleaned.supplement.n_added, 'the cleaned version carries the joined columns');
  assert.deepEqual(imputedColumns.slice(10), joined.added_columns);
});

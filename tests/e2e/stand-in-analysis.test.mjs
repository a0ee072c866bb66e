// The stand-in engine's files behind the results and report cards, called in
// process: what a development run saves must open as what its name says.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { unzip } from '../stand-ins/zip.mjs';
import { engineProjects, parseCsv } from './stand-in-support.mjs';

const SEED = { seed: { runs: [{ run_id: 'run_1', family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit', status: 'succeeded' }] } };
const WITH_FOREST = { seed: { runs: [...SEED.seed.runs, { run_id: 'run_2', family: 'ml_supervised', job_type: 'ml', model_id: 'random_forest', status: 'succeeded' }] } };

const engine = () => engineProjects({}, () => SEED);

test("a run's figures are PNG charts and its table a CSV", () => {
  const { call } = engine();
  const { artifacts } = call('GET', '').body;
  const figure = artifacts.find((artifact) => artifact.kind === 'figure');
  const png = call('GET', `/artifacts/${figure.artifact_id}`);
  assert.equal(png.contentType, 'image/png');
  assert.deepEqual([png.bytes.readUInt32BE(16), png.bytes.readUInt32BE(20)], [240, 160]);
  const table = artifacts.find((artifact) => artifact.kind === 'table');
  const csv = call('GET', `/artifacts/${table.artifact_id}`);
  assert.equal(csv.contentType, 'text/csv; charset=utf-8');
  assert.match(csv.bytes.toString(), /^term,estimate/);
});

test("a run's table file holds what the results card shows of the run, in the size listed", () => {
  const { call } = engineProjects({}, () => WITH_FOREST);
  const listed = call('GET', '').body.artifacts;
  const cases = [
    ['run_1', (run) => [['term', 'estimate', 'or_or_beta', 'ci_low', 'ci_high', 'p'], ...run.coef_tables[0].rows.map((row) => [row.term, row.estimate, row.or_or_beta, row.ci_low, row.ci_high, row.p].map(String))]],
    ['run_2', (run) => [['metric', 'value'], ...run.metrics_table.map((row) => [row.metric, String(row.value)])]],
  ];
  for (const [runId, shown] of cases) {
    const run = call('GET', `/runs/${runId}`).body;
    const [table] = run.tables;
    const served = call('GET', `/artifacts/${table.artifact_id}`);
    assert.deepEqual(parseCsv(served.bytes.toString()), shown(run), runId);
    assert.equal(table.size_bytes, served.bytes.length, runId);
    assert.equal(listed.find((artifact) => artifact.artifact_id === table.artifact_id).size_bytes, served.bytes.length, runId);
  }
  assert.equal(call('GET', '/runs/run_1').body.coef_tables[0].rows.length, 4);
});

test('each kind of run reports the measures and figures of its kind', () => {
  const kinds = [
    { run_id: 'run_glm', family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit' },
    { run_id: 'run_rf', family: 'ml_supervised', job_type: 'ml', model_id: 'random_forest' },
    { run_id: 'run_km', family: 'clustering', job_type: 'clustering', model_id: 'kmeans' },
  ];
  const { call } = engineProjects({}, () => ({ seed: { runs: kinds.map((run) => ({ ...run, status: 'succeeded' })) } }));
  const shown = kinds.map(({ run_id: id }) => {
    const run = call('GET', `/runs/${id}`).body;
    return [id, run.metrics_table.map((row) => row.metric), run.figures.map((figure) => figure.name), run.coef_tables.length];
  });
  assert.deepEqual(shown, [
    ['run_glm', ['n', 'aic', 'pseudo_r2'], ['main_forest', 'calibration'], 1],
    ['run_rf', ['auc', 'accuracy', 'n_test'], ['roc', 'importance'], 0],
    ['run_km', ['k', 'silhouette', 'n'], ['cluster_sizes', 'cluster_profile'], 0],
  ]);
});

test('the report files are real documents whose listed digest and size are those of the bytes served', () => {
  const { call, finish } = engine();
  const job = finish(call('POST', '/report', { report_id: 'rpt_1', formats: { docx: true, pdf: true, tables_bundle: true }, included_tables: ['run_1_table'] }).body.job_id);
  const files = job.result.output_files;
  assert.deepEqual(files.map((file) => file.name), ['report_v1.docx', 'report_v1.pdf', 'report_v1.zip']);
  const served = Object.fromEntries(files.map((file) => [file.kind, call('GET', `/artifacts/${file.artifact_id}`)]));
  for (const file of files) {
    const { bytes } = served[file.kind];
    assert.equal(file.size, bytes.length, file.name);
    assert.equal(file.sha256, createHash('sha256').update(bytes).digest('hex'), file.name);
  }
  assert.match(served.docx.contentType, /wordprocessingml/);
  assert.ok(unzip(served.docx.bytes)['word/document.xml'].toString().includes('rpt_1'));
  assert.equal(served.pdf.contentType, 'application/pdf');
  const pdf = served.pdf.bytes.toString('latin1');
  const xref = Number(/startxref\n(\d+)/.exec(pdf)[1]);
  assert.equal(pdf.slice(xref, xref + 4), 'xref', 'the trailer points at the cross-reference table');
  const bundle = unzip(served.tables_bundle.bytes);
  assert.deepEqual(Object.keys(bundle), ['svy_logit_estimates.csv'], 'the tables the report includes');
  assert.deepEqual(bundle['svy_logit_estimates.csv'], call('GET', '/artifacts/run_1_table').bytes, 'each as its own download');
});

// The stand-in engine of a development run keeps what a real engine keeps on
// disk under its data root: the process is stopped and started again (as
// `make run` does) and finds the project's dataset versions, description,
// runs, reports and ended jobs of the launch before; what was under way died
// with it. Started afresh, it begins with nothing.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { extractCsv } from '../stand-ins/survey-extract.mjs';
import { zip } from '../stand-ins/zip.mjs';
import { tempDir } from './harness.mjs';
import { engineProcess } from './stand-in-support.mjs';

const PROJECT = '/projects/prj_kept';
const ROWS = 2_048; // a package that is not the 5,120-row extract

function packageForm() {
  const form = new FormData();
  const bytes = zip({ 'data.csv': extractCsv(ROWS), 'manifest.json': JSON.stringify({ package_id: 'pkg_kept', database_id: 'nhanes', rows: ROWS }) });
  form.append('file', new Blob([bytes], { type: 'application/zip' }), 'pkg_kept.zip');
  return form;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Starts a job with `path` and `body` and follows it to its end.
async function jobOf(engine, path, body) {
  const { json } = await engine.call('POST', `${PROJECT}${path}`, body);
  return engine.finish(json.job_id);
}

// The project taken from an imported package to a report, and work left
// under way: an import job never polled and a run polled once.
async function workOn(engine) {
  const imported = await jobOf(engine, '/package', packageForm());
  const raw = imported.result.dataset_id;
  const cleaned = await jobOf(engine, '/clean/execute', { dataset_id: raw, rules: [] });
  const imputed = await jobOf(engine, '/impute/execute', { dataset_id: cleaned.result.output_dataset_id, method_id: 'IM03' });
  const imputedId = imputed.result.output_dataset_id;
  const described = await jobOf(engine, '/describe', { dataset_id: imputedId, group_by: 'chd', weighted: true });
  const started = await engine.call('POST', `${PROJECT}/runs`, { dataset_id: imputedId, selected: [{ family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit' }] });
  const [runId] = started.json.run_ids;
  for (let run; (run = (await engine.call('GET', `${PROJECT}/runs/${runId}`)).json).status !== 'succeeded'; ) {
    assert.ok(['queued', 'running'].includes(run.status), `the run goes on, not ${run.status}`);
    await engine.call('GET', `${PROJECT}/runs`);
  }
  const table1 = described.result.tables[0].artifact_id;
  const report = await jobOf(engine, '/report', { report_id: 'rpt_kept', formats: {}, included_tables: [table1, `${runId}_table`] });

  const pending = (await engine.call('POST', `${PROJECT}/package`, packageForm())).json.job_id;
  const [interrupted] = (await engine.call('POST', `${PROJECT}/runs`, { dataset_id: imputedId, selected: [{ family: 'ml_supervised', job_type: 'ml', model_id: 'random_forest' }] })).json.run_ids;
  await engine.call('GET', `${PROJECT}/runs`);
  return { jobs: [imported, cleaned, imputed, described, report], runId, interrupted, table1, report: report.result, pending };
}

// What the page can read back of the project.
async function readBack(engine, work) {
  const { json: project } = await engine.call('GET', PROJECT);
  const { json: run } = await engine.call('GET', `${PROJECT}/runs/${work.runId}`);
  const files = {};
  for (const id of [work.table1, `${work.runId}_table`, ...work.report.output_files.map((file) => file.artifact_id)]) {
    files[id] = (await engine.call('GET', `${PROJECT}/artifacts/${id}`)).bytes;
  }
  const jobs = [];
  for (const job of work.jobs) jobs.push((await engine.call('GET', `/jobs/${job.job_id}`)).json);
  return { datasets: project.datasets, artifacts: project.artifacts, run, files, jobs };
}

test('stopped and started again, the engine goes on with what it kept; started afresh, it has nothing', async (t) => {
  const dataRoot = tempDir(t, 'engine-state');
  const launch = (env = {}) => engineProcess(t, { dataRoot, env, scenario: { delivery: { polls: 0 } } });

  let engine = await launch();
  const work = await workOn(engine);
  const before = await readBack(engine, work);
  assert.deepEqual(before.datasets.map((dataset) => [dataset.kind, dataset.n_rows]), [['raw', ROWS], ['clean', ROWS], ['imputed', ROWS]]);
  await engine.stop();
  assert.ok(existsSync(join(dataRoot, 'standin-engine', 'state.json')), 'the state is kept under the data root');

  engine = await launch();
  const after = await readBack(engine, work);
  assert.deepEqual(after.datasets, before.datasets, 'every dataset version, with its size and columns');
  assert.deepEqual(after.run, before.run, 'the run with its results');
  assert.deepEqual(after.artifacts, before.artifacts);
  assert.deepEqual(after.jobs, before.jobs, 'ended jobs answer as they ended');
  assert.deepEqual(Object.keys(after.files), Object.keys(before.files));
  for (const [id, bytes] of Object.entries(after.files)) assert.ok(bytes.equals(before.files[id]), `the file ${id} is served as before`);
  for (const file of work.report.output_files) assert.equal(sha256(after.files[file.artifact_id]), file.sha256, file.name);

  const { json: runs } = await engine.call('GET', `${PROJECT}/runs`);
  const lost = runs.runs.find((run) => run.run_id === work.interrupted);
  assert.deepEqual([lost.status, lost.error_code], ['failed', 'engine_restarted'], 'a run under way is not resumed');
  const pending = await engine.call('GET', `/jobs/${work.pending}`);
  assert.deepEqual([pending.status, pending.json.detail.code], [404, 'job_not_found'], 'a job under way is unknown');
  const second = await jobOf(engine, '/report', { report_id: 'rpt_again', formats: {} });
  assert.equal(second.result.version, 2, 'report versions go on');
  await engine.stop();

  engine = await launch({ STANDIN_FRESH: '1' });
  assert.match(engine.output(), /starting afresh/);
  const { json: fresh } = await engine.call('GET', PROJECT);
  assert.deepEqual([fresh.datasets, fresh.runs, fresh.artifacts], [[], [], []]);
  assert.equal((await engine.call('GET', `/jobs/${work.jobs[0].job_id}`)).status, 404);
  await engine.stop();
  engine = await launch();
  assert.deepEqual((await engine.call('GET', PROJECT)).json.datasets, [], 'the fresh start replaced what the file held');
});

// The stand-in engine's files behind the results and report cards, called in
// process: what a development run saves must open as what its name says.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { unzip } from '../stand-ins/zip.mjs';
import { engineProjects } from './stand-in-support.mjs';

const SEED = { seed: { runs: [{ run_id: 'run_1', family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit', status: 'succeeded' }] } };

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

test('the report files are real documents whose listed digest and size are those of the bytes served', () => {
  const { call, finish } = engine();
  const job = finish(call('POST', '/report', { report_id: 'rpt_1', formats: { docx: true, pdf: true, tables_bundle: true } }).body.job_id);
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
  assert.ok(Object.keys(unzip(served.tables_bundle.bytes)).includes('estimates.csv'));
});

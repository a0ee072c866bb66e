// The stand-in platform of a development run keeps its state across launches:
// the process is stopped and started again (as `make run` does) and finds
// the balance, datasets, charges, reviews and conversations of the launch
// before; started afresh, or under another scenario, it begins from the
// scenario again.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { createPlatform } from '../stand-ins/platform/platform.mjs';
import { stateFile } from '../stand-ins/store.mjs';
import { tempDir } from './harness.mjs';
import { platformProcess } from './stand-in-support.mjs';

const DEV_SCENARIO = join(import.meta.dirname, '..', 'stand-ins', 'platform', 'dev-scenario.json');
const IDEA = '睡眠时长与抑郁的关联';

const balanceOf = async (send) => (await send('GET', '/billing/balance')).json.amount;

// One clarification round as the card asks it, with the previous round's answers; the draft it gets.
async function clarifyRound(send, round, previous = []) {
  const lines = [`研究想法：${IDEA}`];
  if (previous.length) lines.push('', '上一轮问答：', ...previous.map(([qid, answer]) => `- ${qid}｜题干 → ${answer}`));
  lines.push('', `现在是第 ${round} 轮（共最多 3 轮）。`);
  const answer = await send('POST', '/ai/v1/chat/completions', { model: 'gpt-5.6-luna', messages: [{ role: 'system', content: '' }, { role: 'user', content: lines.join('\n') }] }, {
    'x-desktop-agent-id': 'intent_clarifier',
  });
  return JSON.parse(answer.json.choices[0].message.content).intent_draft;
}

async function submitDataset(send) {
  const templates = [{ template_id: 'nhanes.demo_core', params: { cycles: ['2015-2016', '2017-2018'] } }];
  const quote = (await send('POST', '/research/datasets/quote', { database_id: 'nhanes', templates, idempotency_key: 'quote-1' })).json;
  const submitted = await send('POST', '/research/datasets', { database_id: 'nhanes', templates, quote_id: quote.quote_id, confirmation: true, idempotency_key: 'submit-1' });
  return { quote, datasetId: submitted.json.dataset_id };
}

async function attest(apiBase) {
  const form = new FormData();
  form.append('file', new Blob(['%PDF-1.4'], { type: 'application/pdf' }), 'scan.pdf');
  const auth = { authorization: 'Bearer tok_x' };
  const upload = await (await fetch(`${apiBase}/research/authorizations/uploads`, { method: 'POST', headers: auth, body: form })).json();
  const body = {
    databases: [{
      database_id: 'mimic-iv',
      credential_kind: 'physionet_dua',
      credential_reference: 'b'.repeat(64),
      evidence: { evidence_file_ref: upload.evidence_file_ref, credential_valid_until: `${new Date().getUTCFullYear() + 2}-01-01` },
    }],
    holder_name: '林研究员',
    institution: '协和医院',
    attestation: true,
  };
  const made = await fetch(`${apiBase}/research/authorizations`, { method: 'POST', headers: { ...auth, 'content-type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(made.status, 200);
}

const reviewStatus = async (send) => (await send('GET', '/research/authorizations')).json.authorizations.map((r) => r.status);

test('stopped and started again, the platform goes on where it was; started afresh, it begins from its scenario', async (t) => {
  const state = join(tempDir(t, 'platform-state'), 'platform', 'state.json');
  const launch = (...more) => platformProcess(t, ['--scenario', DEV_SCENARIO, '--state', state, ...more]);

  let platform = await launch();
  let { send } = platform;
  assert.equal(await balanceOf(send), 88);
  await clarifyRound(send, 1);
  await clarifyRound(send, 2, [['q1_population', '女性'], ['q1_min_age', '45']]);
  const { quote, datasetId } = await submitDataset(send);
  assert.equal((await send('GET', `/research/datasets/${datasetId}`)).json.status, 'queued');
  await attest(platform.apiBase);
  assert.deepEqual(await reviewStatus(send), ['pending'], 'the first of two checks');
  await platform.stop();
  assert.ok(existsSync(state), 'the state is kept in the file named');

  platform = await launch();
  ({ send } = platform);
  assert.equal(await balanceOf(send), 87.96, 'two clarification rounds charged');
  assert.deepEqual((await submitDataset(send)).datasetId, datasetId, 'the submit key is still known');
  assert.deepEqual([(await send('GET', `/research/datasets/${datasetId}`)).json.status, (await send('GET', `/research/datasets/${datasetId}`)).json.status], ['running', 'succeeded']);
  assert.equal((await send('GET', `/research/datasets/${datasetId}/download`)).status, 200);
  const charged = Math.round((87.96 - quote.price_breakdown.total_cny) * 100) / 100;
  assert.equal(await balanceOf(send), charged, 'the export charged at its first descriptor');
  assert.deepEqual(await reviewStatus(send), ['approved'], 'the second check approves');
  const draft = await clarifyRound(send, 3, [['q2_covariates', '年龄、吸烟']]);
  assert.equal(draft.population, '女性，45 岁及以上', 'round 3 builds on round 1, answered before the restart');
  const left = await balanceOf(send);
  await platform.stop();

  platform = await launch();
  assert.equal((await platform.send('GET', `/research/datasets/${datasetId}/download`)).status, 200);
  assert.equal(await balanceOf(platform.send), left, 'an export is charged once, across launches');
  await platform.stop();

  platform = await launch('--fresh');
  assert.equal(await balanceOf(platform.send), 88);
  assert.equal((await platform.send('GET', `/research/datasets/${datasetId}`)).json.detail.code, 'dataset_not_found');
  assert.match(platform.output(), /starting afresh from the scenario/);
  await platform.stop();
  platform = await launch();
  assert.equal(await balanceOf(platform.send), 88, 'the fresh start replaced what the file held');
});

test('a saved state belongs to its scenario, and one that cannot be read is set aside', (t) => {
  const path = join(tempDir(t, 'platform-state'), 'state.json');
  const quiet = { log: () => {} };
  const scenario = { balance: { amount: 50, currency: 'CNY', plan: 'dev' } };
  const first = createPlatform(scenario, { store: stateFile(path, quiet) });
  first.state.balance.amount = 12.5;
  first.state.datasets.set('ds_kept', { dataset_id: 'ds_kept', status: 'queued' });
  stateFile(path, quiet).save(first.state, scenario);

  const again = createPlatform(scenario, { store: stateFile(path, quiet) }).state;
  assert.equal(again.balance.amount, 12.5);
  assert.ok(again.datasets instanceof Map && again.datasets.has('ds_kept'), 'maps come back as maps');
  const other = createPlatform({ ...scenario, requireConsent: true }, { store: stateFile(path, quiet) }).state;
  assert.equal(other.balance.amount, 50, 'another scenario starts from itself');

  writeFileSync(path, '{"format": 1, "sce');
  const notes = [];
  assert.equal(createPlatform(scenario, { store: stateFile(path, { log: (note) => notes.push(note) }) }).state.balance.amount, 50);
  assert.equal(readFileSync(`${path}.unreadable`, 'utf8'), '{"format": 1, "sce');
  assert.match(notes.join('\n'), /could not be read/);
});

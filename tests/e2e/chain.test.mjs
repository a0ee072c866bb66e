// The whole chain as `make run` offers it: the default development scenario
// of the stand-in platform and the stand-in engine's defaults, walked by hand
// from a new project to a finished report, each card's main action in turn:
// the example question on the paid path (./walk.mjs, which the shell's walk
// in WebKitGTK shares), the same on the free path with the app reopened while
// it waits, and a question answered by a controlled database through the
// authorization card. Along the way the tests check what the stand-ins were
// asked and what the page stored, so that a card that does not hand the next
// one what it needs breaks here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openApp, useBrowser } from './harness.mjs';
import {
  acceptImport,
  aiRequests,
  attestForDatabase,
  chooseAnalysisPath,
  chooseDatabase,
  chooseMethods,
  clarify,
  cleanData,
  describeData,
  devScenario,
  engineRequestsTo,
  generateReport,
  headingOf,
  importPackage,
  impute,
  readResults,
  reopen,
  signInAndCreate,
  specifyDataset,
  storedProjectWhen,
  JOB_WAIT,
} from './pages.mjs';
import { CHAIN, assertClosedInOrder, walkPaidChain } from './walk.mjs';

useBrowser();

// ---------------------------------------------------------------- the walks

test('a question becomes a report through every card with the development stand-ins', async (t) => {
  const { page, platform, engine } = await openApp(t, { platform: devScenario() });
  await walkPaidChain({ page, platform, engine, platformOrigin: 'https://platform.quillmoor.top' });
}, { timeout: 240_000 });

// The free path, with the app closed and opened again while the package is
// delivered and while the runs go: each waiting card takes up where it was.
test('on the free path, reopened while waiting, the chain reaches a report with no AI call after the database is chosen', async (t) => {
  const { page, platform, engine } = await openApp(t, { platform: devScenario() });
  await signInAndCreate(page);
  await clarify(page);
  await chooseDatabase(page);
  await specifyDataset(page);
  await headingOf(page, 'C04 交付包下载').waitFor(JOB_WAIT);
  await reopen(page);
  await importPackage(page);
  await acceptImport(page);
  const calledBefore = aiRequests(platform).length;
  await chooseAnalysisPath(page, false);
  await cleanData(page, false);
  await impute(page, false);
  await describeData(page, false);
  await chooseMethods(page, false);
  await headingOf(page, 'C10 运行进度').waitFor();
  await reopen(page);
  await readResults(page, false);
  const files = await generateReport(page, false);

  const reported = await storedProjectWhen(page, (p) => p.cards.at(-1).status === 'confirmed');
  assertClosedInOrder(reported, ['run_progress']);
  assert.ok(reported.cards.slice(CHAIN.indexOf('billing')).every((c) => c.data.ai_mode === 'rules'), 'every card after C13 keeps the free path');
  const prepared = reported.decisions.filter((d) => ['cleaning_plan', 'imputation_choice', 'describe', 'method_select'].includes(d.cardType));
  assert.deepEqual(prepared.map((d) => [d.source, d.chargedCny ?? 0]), prepared.map(() => ['user', 0]));
  assert.equal(aiRequests(platform).length, calledBefore, 'no AI call on the free path');
  assert.deepEqual(platform.requestsTo('POST', '/research/desktop/ai/method-proposal'), []);

  const [start] = await engineRequestsTo(engine, 'POST', `/projects/${reported.id}/runs`);
  assert.deepEqual(start.body.selected.map((m) => m.model_id), ['svy_logit'], 'the recommended family alone');
  const [reportCall] = await engineRequestsTo(engine, 'POST', `/projects/${reported.id}/report`);
  assert.equal(reportCall.body.narrative, null);
  assert.deepEqual(files, reported.cards.at(-1).data.report.output_files.map((f) => f.name));
}, { timeout: 240_000 });

// A question that the router answers with a controlled database: the
// attestation (C02a) is approved by the development review, and every AI call
// from then on names the controlled tier.
test('a controlled database goes through the authorization card and the whole chain under the controlled tier', async (t) => {
  const { page, platform } = await openApp(t, { platform: devScenario() });
  await signInAndCreate(page, 'ICU 重症脓毒患者入科乳酸与住院死亡');
  await clarify(page);
  const clarifierCalls = aiRequests(platform).length;
  await attestForDatabase(page, 'mimic-iv');
  await specifyDataset(page);
  await importPackage(page);
  await acceptImport(page);
  await chooseAnalysisPath(page, true);
  await cleanData(page, true);
  await impute(page, true);
  await describeData(page, true);
  await chooseMethods(page, true);
  await readResults(page, true);
  await generateReport(page, true);

  const reported = await storedProjectWhen(page, (p) => p.cards.at(-1).status === 'confirmed');
  const chain = CHAIN.flatMap((kind) => (kind === 'db_candidates' ? [kind, 'authorization_attest'] : [kind]));
  assertClosedInOrder(reported, ['run_progress', 'run_progress'], chain);
  const chosen = reported.decisions.find((d) => d.cardType === 'db_candidates');
  assert.deepEqual([chosen.choice.primary_db, chosen.choice.tier], ['mimic-iv', 'controlled']);
  assert.equal(reported.cards.find((c) => c.kind === 'dataset_spec').data.database_id, 'mimic-iv');
  const sent = JSON.stringify(platform.requestsTo('POST', '/research/authorizations').map((r) => r.body));
  assert.ok(!sent.includes('lin-physio-7788'), 'only the digest of the credential number leaves the page');
  const tiers = aiRequests(platform).slice(clarifierCalls).map((r) => [r.headers['x-desktop-agent-id'], r.headers['x-desktop-dataset-compliance']]);
  assert.deepEqual(tiers.filter(([, tier]) => tier !== 'controlled'), [['database_router', 'open']], 'only the router chose before the tier was known');
}, { timeout: 240_000 });

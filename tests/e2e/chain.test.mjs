// The whole chain as `make run` offers it: the default development scenario
// of the stand-in platform and the stand-in engine's defaults, walked by hand
// from a new project to a finished report, each card's main action in turn:
// the example question on the paid path (./paid-walk.mjs, which the shell's
// walk in WebKitGTK shares), the same on the free path with the app reopened
// while it waits, a development run closed and run again in the middle of
// the chain (both stand-ins keeping their state), and a question answered by
// a controlled database through the authorization card. Along the way the
// tests check what the stand-ins were asked and what the page stored, so that
// a card that does not hand the next one what it needs breaks here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openApp, saveArtifact, tempDir, useBrowser } from './harness.mjs';
import { JOB_WAIT, aiRequests, confirmTwice, devScenario, engineRequestsTo, openFromHome, reloadAndReopen, storedProject, storedProjectWhen } from './pages.mjs';
import { CHAIN, WALKER_EMAIL, assertClosedInOrder, storedCard, walkPaidChain } from './paid-walk.mjs';
import {
  acceptImport,
  attestForDatabase,
  chooseAnalysisPath,
  chooseDatabase,
  chooseMethods,
  clarify,
  cleanData,
  describeAndRead,
  describeData,
  fromPackageToReport,
  generateReport,
  heading,
  importPackage,
  impute,
  interpretResults,
  readResults,
  signInAndCreate,
  specifyDataset,
} from './walk.mjs';

useBrowser();

/** A new project with the example question, taken from sign-in to a dataset ordered in C03. */
async function orderDataset(page) {
  await signInAndCreate(page, WALKER_EMAIL);
  await clarify(page);
  await chooseDatabase(page);
  await specifyDataset(page);
}

/**
 * Closes the app and runs it again, as a second `make run` does: both
 * stand-ins stop and start at the same address from the state they kept,
 * the page loads anew and opens the project from the home screen (after
 * `atHome`, if given). Answers what served the launch before: its platform
 * and its engine's requests.
 */
async function runAgain(app, atHome = async () => {}) {
  const { name } = await storedProject(app.page);
  const { platform } = app;
  await app.page.goto('about:blank');
  const engineRequests = await app.engine.requests();
  await app.restartServices();
  await app.page.goto(app.url);
  await atHome();
  await openFromHome(app.page, name);
  return { platform, engineRequests };
}

// ---------------------------------------------------------------- the walks

test('a question becomes a report through every card with the development stand-ins', async (t) => {
  const { page, platform, engine } = await openApp(t, { platform: devScenario() });
  const reported = await walkPaidChain({ page, platform, engine, platformOrigin: 'https://platform.quillmoor.top' });
  saveArtifact('chain-project', reported);
}, { timeout: 240_000 });

// The free path, with the app closed and opened again while the package is
// delivered and while the runs go: each waiting card takes up where it was.
test('on the free path, reopened while waiting, the chain reaches a report with no AI call after the database is chosen', async (t) => {
  const { page, platform, engine } = await openApp(t, { platform: devScenario() });
  await orderDataset(page);
  await heading(page, 'C04 交付包下载').waitFor(JOB_WAIT);
  await reloadAndReopen(page, (await storedProject(page)).name);
  await importPackage(page);
  await acceptImport(page);
  const calledBefore = aiRequests(platform).length;
  await chooseAnalysisPath(page, false);
  await cleanData(page, false);
  await impute(page, false);
  await describeData(page, false);
  await chooseMethods(page, false);
  await heading(page, 'C10 运行进度').waitFor();
  await reloadAndReopen(page, (await storedProject(page)).name);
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

// `make run` closed while C04 holds a delivered package and run again: the
// stand-ins start anew from the state they kept, and the project goes on from
// C04 to a report.
test('closed in the middle of C04 and run again, the development run goes on from C04 to a report', async (t) => {
  const app = await openApp(t, { platform: devScenario(), dataRoot: tempDir(t, 'chain-state') });
  const { page } = app;
  await orderDataset(page);
  await heading(page, 'C04 交付包下载').waitFor(JOB_WAIT);
  await page.getByTestId('delivery-ready').waitFor(JOB_WAIT);
  const [datasetId] = app.platform.state.datasets.keys();
  const balance = app.platform.state.balance.amount;
  assert.ok(balance < 88, 'the export was charged at delivery');

  await runAgain(app, () => page.locator('.tb-right .chip', { hasText: `余额 ¥${balance.toFixed(2)}` }).waitFor());
  await fromPackageToReport(page, false);

  const reported = await storedProjectWhen(page, (p) => p.cards.at(-1).status === 'confirmed');
  assertClosedInOrder(reported, ['run_progress']);
  const [pull] = await engineRequestsTo(app.engine, 'POST', `/projects/${reported.id}/package`);
  assert.match(pull.body.download_url, new RegExp(`/research/datasets/${datasetId}/download/content$`));
  assert.deepEqual(app.platform.requestsTo('GET', `/research/datasets/${datasetId}/download/content`).map((r) => r.status), [200]);
  assert.equal(app.platform.state.balance.amount, balance, 'nothing charged twice');
}, { timeout: 240_000 });

// `make run` closed twice in the paid analysis, with C08's description read
// by the AI and with C11's results on show: each time the engine comes back
// with the project's datasets, description and runs, and the chain goes on
// to a report without asking the engine or the AI again for what it had.
test('closed at C08 and at C11 and run again, the paid analysis goes on to a report with nothing charged twice', async (t) => {
  const app = await openApp(t, { platform: devScenario(), dataRoot: tempDir(t, 'chain-state') });
  const { page } = app;
  await orderDataset(page);
  await importPackage(page);
  await acceptImport(page);
  await chooseAnalysisPath(page, true);
  await cleanData(page, true);
  await impute(page, true);
  await describeAndRead(page, true);
  const atC08 = await storedProjectWhen(page, (p) => p.cards.at(-1).chargedCny > 0);
  const imputedDataset = (await storedCard(page, 'imputation_choice')).data.output_dataset_id;
  const balance = app.platform.state.balance.amount;

  await runAgain(app);
  const pid = `/projects/${atC08.id}`;
  await page.getByTestId('describe-interpretation').waitFor();
  await confirmTwice(page, '再点一次确认');
  await chooseMethods(page, true);
  await heading(page, 'C11 结果图表').waitFor(JOB_WAIT);
  const runIds = (await storedCard(page, 'run_progress')).data.run_ids;
  const { n_rows: rows } = (await storedCard(page, 'method_select')).data;

  const between = await runAgain(app);
  await heading(page, 'C11 结果图表').waitFor(JOB_WAIT);
  await interpretResults(page, true);
  const files = await generateReport(page, true);

  const reported = await storedProjectWhen(page, (p) => p.cards.at(-1).status === 'confirmed');
  assertClosedInOrder(reported, ['run_progress', 'run_progress']);
  const posted = (requests, pattern) => requests.filter((r) => r.method === 'POST' && pattern.test(r.url.split('?')[0]));
  const [start] = posted(between.engineRequests, new RegExp(`^/local${pid}/runs$`));
  assert.equal(start.body.dataset_id, imputedDataset, 'C09 ran on the imputed version made before the restart');
  const preparing = /\/(package|clean\/execute|impute\/execute|describe)$/;
  assert.deepEqual(posted(between.engineRequests, preparing), [], 'nothing prepared again after the first restart');
  assert.deepEqual(posted(await app.engine.requests(), /\/(package|clean\/execute|impute\/execute|describe|runs)$/), [], 'nor run again after the second');
  assert.deepEqual((await storedCard(page, 'results')).data.succeeded_ids, runIds);
  const [reading] = aiRequests(app.platform, 'result_interpreter');
  const { metrics_table: metrics } = JSON.parse(reading.body.messages[1].content);
  assert.deepEqual(metrics.find((m) => m.metric === 'n'), { metric: 'n', value: rows }, "C11 read the run's results from the engine run again");
  assert.deepEqual(files, reported.cards.at(-1).data.report.output_files.map((f) => f.name));
  const [reportCall] = await engineRequestsTo(app.engine, 'POST', `${pid}/report`);
  const chosenTables = (kind) => reported.cards.find((c) => c.kind === kind).data;
  assert.deepEqual(reportCall.body.included_tables, [...chosenTables('describe').selected_tables, ...chosenTables('results').included_tables]);

  // After each restart the AI was asked only by the cards that came next, and the balance paid for that once.
  assert.deepEqual(aiRequests(between.platform), []);
  assert.equal(between.platform.requestsTo('POST', '/research/desktop/ai/method-proposal').length, 1);
  assert.deepEqual(aiRequests(app.platform).map((r) => r.headers['x-desktop-agent-id']), ['result_interpreter', 'report_writer', 'report_writer']);
  const cents = (value) => Math.round(value * 100);
  assert.equal(cents(app.platform.state.balance.amount), cents(balance) - (cents(reported.chargedCny) - cents(atC08.chargedCny)), 'the balance paid for what the cards booked after C08, once');
}, { timeout: 300_000 });

// A question that the router answers with a controlled database: the
// attestation (C02a) is approved by the development review, and every AI call
// from then on names the controlled tier.
test('a controlled database goes through the authorization card and the whole chain under the controlled tier', async (t) => {
  const { page, platform } = await openApp(t, { platform: devScenario() });
  await signInAndCreate(page, WALKER_EMAIL, 'ICU 重症脓毒患者入科乳酸与住院死亡');
  await clarify(page);
  const clarifierCalls = aiRequests(platform).length;
  await attestForDatabase(page, 'mimic-iv');
  await specifyDataset(page);
  await fromPackageToReport(page, true);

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

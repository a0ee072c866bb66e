// The walk of the chain on the paid path, from a new project with the example
// question to a finished report, with what it checks along the way: what the
// stand-ins were asked and what the page stored, so that a card that does not
// hand the next one what it needs breaks here. Chromium walks it against the
// stand-ins (chain.test.mjs), and WebKitGTK in the real shell
// (tests/webkit/chain.test.mjs); the steps are those of ./walk.mjs.
import assert from 'node:assert/strict';
import { EXAMPLE_QUESTION, platformRequests, screenshot } from './harness.mjs';
import { JOB_WAIT, aiRequestCount, aiRequests, engineRequestCount, engineRequestsTo, storedProject, storedProjectWhen } from './pages.mjs';
import {
  acceptImport,
  chooseAnalysisPath,
  chooseDatabase,
  chooseMethods,
  clarify,
  cleanData,
  describeData,
  generateReport,
  importPackage,
  impute,
  readResults,
  signInAndCreate,
  specifyDataset,
} from './walk.mjs';

/** The e-mail address the walks sign in with. */
export const WALKER_EMAIL = 'walker@example.com';

/** The stored card of that kind (the last one when there are several). */
export async function storedCard(page, kind) {
  return (await storedProject(page)).cards.findLast((card) => card.kind === kind);
}

// The cards of the chain, in the order the project keeps them (C05 is put before C04).
export const CHAIN = [
  'clarify_qa',
  'db_candidates',
  'dataset_spec',
  'import_check',
  'download_location',
  'billing',
  'cleaning_plan',
  'imputation_choice',
  'describe',
  'method_select',
  'run_progress',
  'results',
  'report_gen',
];

// The kinds that close without a decision of their own: the delivery card
// (its downloads write them, the engine import does not) and the authorization card.
const UNDECIDED = new Set(['download_location', 'authorization_attest']);

/**
 * What a finished walk stored: the stage, every card closed in the order of
 * the chain, one decision per committing action (the run progress card writes
 * one per run, as `runs` says) numbered in order, and a project total that is
 * the sum of its cards' charges.
 */
export function assertClosedInOrder(project, runs, chain = CHAIN) {
  assert.equal(project.stage, 'reported');
  assert.deepEqual(project.cards.map((c) => [c.kind, c.status]), chain.map((kind) => [kind, 'confirmed']));
  const decided = chain.filter((kind) => !UNDECIDED.has(kind)).flatMap((kind) => (kind === 'run_progress' ? runs : [kind]));
  assert.deepEqual(project.decisions.map((d) => [d.seq, d.cardType]), decided.map((kind, i) => [i + 1, kind]));
  const cents = (value) => Math.round((value ?? 0) * 100);
  assert.equal(cents(project.chargedCny), project.cards.reduce((sum, c) => sum + cents(c.chargedCny), 0), 'the project total is the sum of its cards');
}

/**
 * Walks the paid path on `page`, which shows the sign-in screen, with the
 * development scenario at `platform` and the stand-in engine at `engine`
 * (each as the e2e server gives them). `platformOrigin` is the platform's web
 * origin as the page was built with it: the engine pulls the package from there.
 * The finished report is pictured as artifacts/e2e/`picture`.png.
 */
export async function walkPaidChain({ page, platform, engine, platformOrigin, picture = 'chain-report' }) {
  await signInAndCreate(page, WALKER_EMAIL);

  await clarify(page);
  await chooseDatabase(page);
  const routed = await storedProjectWhen(page, (p) => p.stage === 'routed');
  const project = `/projects/${routed.id}`;
  const rounds = aiRequests(platform, 'intent_clarifier').map((r) => r.body.messages[1].content);
  assert.equal(rounds.length, 3);
  assert.ok(rounds.every((content) => content.includes(EXAMPLE_QUESTION)), 'every round is asked about the question');
  assert.equal(routed.account, WALKER_EMAIL);
  const [routing] = aiRequests(platform, 'database_router');
  assert.match(routing.body.messages[1].content, new RegExp(`^研究问题：\\n${EXAMPLE_QUESTION}\\n澄清结论：研究问题经 3 轮澄清确定为`));
  const chosen = routed.decisions.at(-1);
  assert.deepEqual([chosen.cardType, chosen.choice.primary_db, chosen.choice.tier], ['db_candidates', 'nhanes', 'open']);

  await specifyDataset(page);
  await importPackage(page);
  const [quote] = await platformRequests(platform, 'POST', '/research/datasets/quote');
  const [submit] = await platformRequests(platform, 'POST', '/research/datasets');
  const [platformDataset] = platform.state.datasets.keys();
  assert.equal(submit.body.quote_id, (await storedCard(page, 'dataset_spec')).data.quote.quote_id);
  assert.deepEqual(submit.body.templates, quote.body.templates);
  assert.equal((await storedCard(page, 'dataset_spec')).data.database_id, chosen.choice.primary_db);
  assert.equal((await storedCard(page, 'download_location')).data.dataset_id, platformDataset);

  await acceptImport(page);
  const [pull] = await engineRequestsTo(engine, 'POST', `${project}/package`);
  assert.equal(pull.body.download_url, `${platformOrigin}/api/research/datasets/${platformDataset}/download/content`);
  assert.equal(pull.body.package_sha256, (await storedCard(page, 'download_location')).data.download.package_sha256);
  const imported = await storedCard(page, 'import_check');
  assert.equal(imported.data.platform_dataset_id, platformDataset);
  const rawDataset = imported.data.dataset_id;
  assert.match(rawDataset, /^ds_raw_/);

  await chooseAnalysisPath(page, true);
  const billing = await storedCard(page, 'billing');
  assert.deepEqual([billing.data.dataset_id, billing.data.ai_mode], [rawDataset, 'paid']);

  await cleanData(page, true);
  const cleaned = await storedProjectWhen(page, (p) => p.stage === 'cleaned', JOB_WAIT);
  const [detect] = await engineRequestsTo(engine, 'POST', `${project}/clean/detect`);
  assert.deepEqual(detect.body, { dataset_id: rawDataset });
  const [advice] = await aiRequestCount(platform, 'cleaning_proposer', 1);
  assert.match(advice.body.messages[1].content, /^数据集：nhanes · /);
  const [execute] = await engineRequestsTo(engine, 'POST', `${project}/clean/execute`);
  assert.equal(execute.body.dataset_id, rawDataset);
  const cleaning = cleaned.cards.find((c) => c.kind === 'cleaning_plan');
  const cleanDataset = cleaning.data.output_dataset_id;
  assert.match(cleanDataset, /^ds_clean_/);
  assert.equal((await storedCard(page, 'imputation_choice')).data.dataset_id, cleanDataset);

  await impute(page, true);
  await describeData(page, true);
  const [imputeCall] = await engineRequestsTo(engine, 'POST', `${project}/impute/execute`);
  assert.equal(imputeCall.body.dataset_id, cleanDataset);
  const imputedDataset = (await storedCard(page, 'imputation_choice')).data.output_dataset_id;
  assert.match(imputedDataset, /^ds_imputed_/);
  const [describeCall] = await engineRequestsTo(engine, 'POST', `${project}/describe`);
  assert.deepEqual(describeCall.body, { dataset_id: imputedDataset, group_by: 'chd', weighted: true, survey_design: billing.data.survey_design });
  const described = await storedCard(page, 'describe');
  assert.equal((await storedCard(page, 'method_select')).data.dataset_id, imputedDataset);

  await chooseMethods(page, true);
  const [candidatesCall] = await engineRequestsTo(engine, 'POST', `${project}/methods/candidates`);
  assert.deepEqual(candidatesCall.body, { dataset_id: imputedDataset });
  const [proposal] = platform.requestsTo('POST', '/research/desktop/ai/method-proposal');
  assert.equal(proposal.body.operation, 'propose');
  // The confirmation's second click starts the runs; the request may still be on its way.
  const [start] = await engineRequestCount(engine, 'POST', `${project}/runs`);
  assert.equal(start.body.dataset_id, imputedDataset);
  assert.deepEqual(start.body.selected.map((m) => m.model_id), ['svy_logit', 'random_forest'], 'the proposal chose both models');

  await readResults(page, true);
  const runIds = (await storedCard(page, 'run_progress')).data.run_ids;
  assert.equal(runIds.length, 2);
  assert.deepEqual((await storedCard(page, 'method_select')).data.run_ids, runIds);
  assert.deepEqual((await storedCard(page, 'results')).data.succeeded_ids, runIds);
  // The interpreter reads the description first, then the main run's aggregates.
  const [, reading] = await aiRequestCount(platform, 'result_interpreter', 2);
  assert.deepEqual(JSON.parse(reading.body.messages[1].content).run, { family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit' });

  const files = await generateReport(page, true);
  const reported = await storedProjectWhen(page, (p) => p.cards.at(-1).status === 'confirmed');
  await screenshot(page, picture);
  const [reportCall] = await engineRequestsTo(engine, 'POST', `${project}/report`);
  const results = reported.cards.find((c) => c.kind === 'results');
  assert.deepEqual(reportCall.body.included_figures, [...described.data.selected_figures, ...results.data.included_figures]);
  assert.deepEqual(reportCall.body.included_tables, [...described.data.selected_tables, ...results.data.included_tables]);
  assert.deepEqual(reportCall.body.decision_log, reported.decisions.slice(0, -1));
  assert.deepEqual(Object.keys(reportCall.body.narrative), ['abstract', 'discussion']);
  assert.equal(aiRequests(platform, 'report_writer').length, 2);
  const report = reported.cards.at(-1);
  assert.deepEqual(report.data.run_ids, runIds);
  assert.deepEqual(report.data.report.output_files.map((f) => f.kind), ['docx', 'pdf', 'tables_bundle']);
  assert.deepEqual(files, report.data.report.output_files.map((f) => f.name));

  assertClosedInOrder(reported, ['run_progress', 'run_progress']);
  assert.deepEqual(
    [...new Set(aiRequests(platform).map((r) => r.headers['x-desktop-agent-id']))],
    ['intent_clarifier', 'database_router', 'cleaning_proposer', 'imputation_advisor', 'result_interpreter', 'report_writer'],
  );
  // Every AI call was answered, and each said the project's data is of the open tier.
  assert.ok(aiRequests(platform).every((r) => r.status === 200 && r.headers['x-desktop-dataset-compliance'] === 'open'));
  return reported;
}

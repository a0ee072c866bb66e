// The imputation card (C07) against the stand-in engine and platform: the
// catalogue, the AI recommendation on the paid path, execution as a job into
// C08, the automatic IM00, and an engine that is down or fails the job.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser } from './harness.mjs';
import {
  AI_WAIT,
  aiRequestCount,
  cardHeading,
  confirmTwice,
  datasetBesides,
  engineRequestCount,
  engineRequestsTo,
  engineProject,
  engineWithDataset,
  openStoredProject,
  primaryButton,
  reloadMidJob,
  seededCard,
  seededProject,
  SEEDED_PID as PID,
  startAfreshPastUnreadableJob,
  storedProject,
  surveyContext,
} from './pages.mjs';

useBrowser();

const CONTEXT = surveyContext('ds_clean_e2e');
const ENGINE = (projects) => engineWithDataset({ dataset_id: 'ds_clean_e2e', kind: 'clean' }, projects);

function imputationProject(data = {}) {
  return seededProject({
    stage: 'cleaned',
    cards: [seededCard({ id: 'card_imp00001', kind: 'imputation_choice', stage: 'cleaned', status: 'generating', title: 'C07 插补选择', data: { ...CONTEXT, ...data } })],
  });
}

const AGAIN = '再点一次确认插补';
const optionCard = (page, methodId) => page.locator('.optcard', { hasText: `${methodId} · ` });

test('C07 on the paid path: the AI fills the choice, execution runs as a job and opens C08', async (t) => {
  const { page, engine, platform } = await openStoredProject(t, imputationProject(), {
    engine: ENGINE(),
    platform: { chat: { agentReplies: true } },
  });
  await optionCard(page, 'IM03').waitFor();
  assert.equal(await optionCard(page, 'IM03').getAttribute('class'), 'optcard on');
  assert.equal(await optionCard(page, 'IM09').isDisabled(), true);
  assert.match(await page.locator('.dbody').textContent(), /保护列 seqn · chd · wtmec2yr · sdmvpsu · sdmvstra 不插补/);
  const [options] = await engineRequestsTo(engine, 'POST', `/projects/${PID}/impute/options`);
  assert.deepEqual(options.body, { dataset_id: 'ds_clean_e2e' });

  await page.getByRole('button', { name: '让 AI 推荐' }).click();
  await page.getByTestId('imputation-recommendation').waitFor(AI_WAIT);
  const [asked] = await aiRequestCount(platform, 'imputation_advisor', 1);
  const user = asked.body.messages[1].content;
  assert.match(user, /^缺失概览（列名；缺失率；机制提示） · 有抽样设计（权重列存在）：\n- seqn（缺失 0\.0%；无提示）/);
  assert.match(user, /\n- IM09 时间插值（method=time_interp；适用 3 列；无时间列（time 角色为空））$/);
  assert.equal(asked.headers['x-desktop-dataset-compliance'], 'open');
  assert.match(await page.locator('.dfoot').textContent(), /proposal_source=ai/);

  await confirmTwice(page, AGAIN);
  await page.getByText('Worker 执行插补（目标列与保护列不参与）').waitFor();
  await cardHeading(page).filter({ hasText: 'C08 描述统计全景' }).waitFor(AI_WAIT);

  const [executed] = await engineRequestsTo(engine, 'POST', `/projects/${PID}/impute/execute`);
  assert.deepEqual(executed.body, {
    dataset_id: 'ds_clean_e2e',
    method_id: 'IM03',
    fit_scope: 'train_only',
    random_seed: 42,
    // The advisor's light method for the columns missing under 1 %: bmi (0.9 %), not smoker (1.0 %).
    per_column_override: { bmi: 'IM05' },
  });
  const project = await storedProject(page);
  assert.equal(project.stage, 'imputed');
  const [imputation, describe] = project.cards;
  assert.equal(imputation.status, 'confirmed');
  assert.ok(imputation.chargedCny > 0, 'the recommendation was charged');
  assert.equal(project.decisions[0].source, 'ai');
  assert.deepEqual(project.decisions[0].choice.columns, ['bmi', 'waist_cm', 'smoker']);
  assert.equal(describe.kind, 'describe');
  assert.equal(describe.data.dataset_id, imputation.data.output_dataset_id);
  assert.equal(describe.data.impute_figures.length, 3);
});

test('C07 on the free path: no AI, the user picks the method, a cleared seed executes as 42', async (t) => {
  const { page, engine, platform } = await openStoredProject(t, imputationProject({ ai_mode: 'rules' }), { engine: ENGINE() });
  await optionCard(page, 'IM05').click();
  assert.equal(await page.getByRole('button', { name: '让 AI 推荐' }).isDisabled(), true);
  await page.getByLabel('waist_cm 的插补方法').selectOption('IM04');
  await page.locator('.fields-row input').fill('');
  await confirmTwice(page, AGAIN);
  await cardHeading(page).filter({ hasText: 'C08 描述统计全景' }).waitFor(AI_WAIT);
  const [executed] = await engineRequestsTo(engine, 'POST', `/projects/${PID}/impute/execute`);
  assert.deepEqual(executed.body, { dataset_id: 'ds_clean_e2e', method_id: 'IM05', fit_scope: 'train_only', random_seed: 42, per_column_override: { waist_cm: 'IM04' } });
  assert.deepEqual(platform.requestsTo('POST', '/ai/v1/chat/completions'), []);
  assert.equal((await storedProject(page)).decisions[0].source, 'user');
});

test('C07 records IM00 by itself when the cleaned data has no missing values', async (t) => {
  const { page, engine } = await openStoredProject(t, imputationProject(), {
    engine: ENGINE({ preparation: { missing: { bmi: 0, waist_cm: 0 } } }),
  });
  await cardHeading(page).filter({ hasText: 'C08 描述统计全景' }).waitFor(AI_WAIT);
  const project = await storedProject(page);
  assert.equal(project.decisions.length, 1);
  assert.deepEqual([project.decisions[0].source, project.decisions[0].choice.method_id], ['system', 'IM00']);
  assert.equal(project.cards[1].data.dataset_id, 'ds_clean_e2e');
  assert.deepEqual(await engineRequestsTo(engine, 'POST', `/projects/${PID}/impute/execute`), []);
});

test('C07 reloaded while its execution runs follows that job: one execution, one imputed dataset, one decision', async (t) => {
  const app = await openStoredProject(t, imputationProject({ ai_mode: 'rules' }), { engine: ENGINE({ ops: { 'impute/execute': { polls: 1 } } }) });
  const { page, engine, url } = app;
  await optionCard(page, 'IM05').click();
  await page.getByLabel('waist_cm 的插补方法').selectOption('IM04');
  await reloadMidJob(app, '腰围研究', () => confirmTwice(page, AGAIN));
  await cardHeading(page).filter({ hasText: 'C08 描述统计全景' }).waitFor(AI_WAIT);

  const executions = await engineRequestsTo(engine, 'POST', `/projects/${PID}/impute/execute`);
  assert.equal(executions.length, 1);
  const imputed = (await engineProject(url)).datasets.filter((dataset) => dataset.kind === 'imputed');
  assert.equal(imputed.length, 1);
  const project = await storedProject(page);
  assert.equal(project.stage, 'imputed');
  assert.deepEqual(project.decisions.map((d) => [d.cardType, d.choice.method_id, d.choice.per_col_overrides]), [['imputation_choice', 'IM05', { waist_cm: 'IM04' }]]);
  const [imputation, describe] = project.cards;
  assert.deepEqual([imputation.status, imputation.data.output_dataset_id, imputation.data.engine_job], ['confirmed', imputed[0].dataset_id, null]);
  assert.deepEqual(project.cards.map((c) => c.kind), ['imputation_choice', 'describe']);
  assert.equal(describe.data.dataset_id, imputed[0].dataset_id);
});

test('C07 whose execution the engine can no longer read lets it go at the second retry, and the third starts a new one that alone is recorded', async (t) => {
  const app = await openStoredProject(t, imputationProject({ ai_mode: 'rules' }), { engine: ENGINE({ ops: { 'impute/execute': { polls: 1 } } }) });
  const { page, engine, url } = app;
  await optionCard(page, 'IM05').click();
  const execute = `/projects/${PID}/impute/execute`;
  const { abandoned, firstStarts, starts } = await startAfreshPastUnreadableJob(app, {
    start: () => confirmTwice(page, AGAIN),
    retry: async () => {
      await primaryButton(page).click();
      await page.getByRole('button', { name: AGAIN }).click();
    },
    startPath: execute,
  });
  assert.deepEqual([firstStarts.length, starts.length], [1, 2]);
  await cardHeading(page).filter({ hasText: 'C08 描述统计全景' }).waitFor(AI_WAIT);

  // Both jobs made an imputed dataset; only the new one's is recorded, once.
  const fresh = await datasetBesides(url, 'imputed', abandoned.result.output_dataset_id);
  assert.match(fresh, /^ds_/);
  const project = await storedProject(page);
  const [imputation, describe] = project.cards;
  assert.deepEqual(project.cards.map((c) => c.kind), ['imputation_choice', 'describe']);
  assert.deepEqual([imputation.status, imputation.data.engine_job], ['confirmed', null]);
  assert.deepEqual([imputation.data.output_dataset_id, describe.data.dataset_id], [fresh, fresh]);
  assert.deepEqual(project.decisions.map((d) => [d.cardType, d.choice.method_id]), [['imputation_choice', 'IM05']]);
});

test('C07 with the engine down, then a failed job: the error in the card, a retry, and the choice kept', async (t) => {
  const { page, engine } = await openStoredProject(t, imputationProject(), {
    engine: ENGINE({ ops: { 'impute/execute': { polls: 1, error: { code: 'impute_failed', message: '插补器不收敛' } } } }),
  });
  await optionCard(page, 'IM03').waitFor();
  await optionCard(page, 'IM05').click();
  // The engine goes away: the job cannot be started.
  await page.route('**/local/projects/*/impute/execute', (route) => route.abort('connectionrefused'));
  await confirmTwice(page, AGAIN);
  await page.getByText('本机分析引擎未启动').waitFor();
  await page.unroute('**/local/projects/*/impute/execute');
  await page.locator('.errbox').getByRole('button', { name: '重试' }).click();

  await primaryButton(page).click();
  await page.getByRole('button', { name: AGAIN }).click();
  await page.locator('.errbox', { hasText: '插补器不收敛（impute_failed）' }).waitFor(AI_WAIT);
  const project = await storedProject(page);
  assert.equal(project.cards[0].status, 'awaiting_user');
  assert.equal(project.cards[0].data.method_id, 'IM05');
  assert.equal(project.decisions.length, 0);
  await engineRequestCount(engine, 'POST', `/projects/${PID}/impute/execute`, 1);
});

test('C07: a late AI answer changes only what it gives; what the user chose meanwhile stays, and an unreadable answer changes nothing', async (t) => {
  const slow = (content) => ({ content, charge_cny: 0.05, delayMs: 2000 });
  const { page, engine } = await openStoredProject(t, imputationProject(), {
    engine: ENGINE(),
    platform: { chat: { byAgent: { imputation_advisor: [slow('{"method_id":"IM05","rationale_zh":"MAR 为主"}'), slow('无法判断')] } } },
  });
  await optionCard(page, 'IM03').waitFor();
  const scope = page.locator('.fields-row select');
  const recommend = page.getByRole('button', { name: '让 AI 推荐' });

  // The answer names a main method only: the scope and the per-column method chosen meanwhile stay.
  await recommend.click();
  await page.getByRole('button', { name: 'AI 推荐中…' }).waitFor();
  await scope.selectOption('all_rows');
  await page.getByLabel('waist_cm 的插补方法').selectOption('IM04');
  await page.getByTestId('imputation-recommendation').filter({ hasText: 'MAR 为主' }).waitFor(AI_WAIT);
  assert.equal(await optionCard(page, 'IM05').getAttribute('class'), 'optcard on');
  assert.equal(await scope.inputValue(), 'all_rows');
  assert.equal(await page.getByLabel('waist_cm 的插补方法').inputValue(), 'IM04');

  // An unreadable answer leaves the method and scope the user picked during the call.
  await recommend.click();
  await page.getByRole('button', { name: 'AI 推荐中…' }).waitFor();
  await optionCard(page, 'IM03').click();
  await scope.selectOption('within_group');
  await page.getByTestId('imputation-recommendation').filter({ hasText: 'AI 未返回可解析的 JSON' }).waitFor(AI_WAIT);
  assert.equal(await optionCard(page, 'IM03').getAttribute('class'), 'optcard on');

  await confirmTwice(page, AGAIN);
  await cardHeading(page).filter({ hasText: 'C08 描述统计全景' }).waitFor(AI_WAIT);
  const [executed] = await engineRequestsTo(engine, 'POST', `/projects/${PID}/impute/execute`);
  assert.deepEqual(executed.body, {
    dataset_id: 'ds_clean_e2e',
    method_id: 'IM03',
    fit_scope: 'within_group',
    random_seed: 42,
    per_column_override: { waist_cm: 'IM04' },
  });
  assert.equal((await storedProject(page)).decisions[0].source, 'user');
});

// The run progress card (C10) against the stand-in engine: the batch followed
// poll by poll, one decision per ended run, the results card when any run
// succeeded, review and the way back to C09 when none did, and cancelling.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import {
  cardHeading,
  engineRequestCount,
  engineRequestsTo,
  holdNextRequest,
  leaveAndReopen,
  openStoredProject,
  primaryButton,
  seededCard,
  seededProject,
  storedProject,
  storedProjectWhen,
} from './pages.mjs';

useBrowser();

const CONTEXT = { dataset_id: 'ds_imp', raw_dataset_id: 'ds_raw', survey_design: null, ai_mode: 'rules', database_id: 'nhanes', supplemented_dataset_id: null };
const RUNS = [
  { run_id: 'run_glm', family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit', status: 'queued' },
  { run_id: 'run_rf', family: 'ml_supervised', job_type: 'ml', model_id: 'random_forest', status: 'queued' },
  { run_id: 'run_km', family: 'clustering', job_type: 'clustering', model_id: 'kmeans', status: 'queued' },
];

function runProject(runIds) {
  const card = seededCard({
    id: 'card_c10', kind: 'run_progress', stage: 'methods_confirmed', title: 'C10 运行进度', blocking: false, allowChat: true,
    data: { ...CONTEXT, run_ids: runIds, parent_card_id: 'card_c09', seed: 7, mode: 'propose', extends_card_id: null, finalized: false, summary: `${runIds.length} 个运行进行中` },
  });
  return seededProject({ stage: 'methods_confirmed', cards: [card] });
}
const RUN_LIST = `/projects/prj_seed0001/runs`;
const engineFor = (fields) => ({ analysis: { seed: { runs: RUNS }, stepsPerRun: 2, ...fields } });

test('C10 follows the batch to its end, writes a decision per run and opens C11 with the succeeded runs', async (t) => {
  const { page } = await openStoredProject(t, runProject(['run_glm', 'run_rf', 'run_km']), { engine: engineFor({ failModels: ['kmeans'] }) });
  await cardHeading(page).filter({ hasText: 'C11 结果图表' }).waitFor({ timeout: 15_000 });
  const project = await storedProject(page);
  assert.equal(project.stage, 'analyzed');
  const rows = project.decisions.filter((d) => d.cardType === 'run_progress');
  assert.deepEqual(rows.map((d) => [d.choice.run_id, d.choice.status, d.choice.seed, d.choice.parent_card_id]), [
    ['run_glm', 'succeeded', 7, 'card_c09'],
    ['run_rf', 'succeeded', 7, 'card_c09'],
    ['run_km', 'failed', 7, 'card_c09'],
  ]);
  assert.match(rows[2].rationale, /^kmeans 运行 failed（种子 7，峰值内存 \d+ MB，error_code model_error）。$/);
  const progress = project.cards.find((c) => c.id === 'card_c10');
  assert.equal(progress.status, 'confirmed');
  assert.equal(progress.data.summary, '2/3 个运行成功');
  const results = project.cards.at(-1);
  assert.equal(results.kind, 'results');
  assert.deepEqual(results.data.succeeded_ids, ['run_glm', 'run_rf']);
});

test('C10 settles a batch once when a poll of an earlier view of the card answers after the card was shown again', async (t) => {
  const app = await openStoredProject(t, runProject(['run_glm', 'run_rf']), { engine: engineFor({ stepsPerRun: 2 }) });
  const { page, engine } = app;
  // The first poll finds the runs running; the second, due 3 s later, is held on its way to the engine.
  await engineRequestCount(engine, 'GET', RUN_LIST);
  const held = await holdNextRequest(page, (url) => url.pathname === `/local${RUN_LIST}`);
  await held.arrived;
  await leaveAndReopen(page, '腰围研究');
  await cardHeading(page).filter({ hasText: 'C11 结果图表' }).waitFor({ timeout: 15_000 });
  await storedProjectWhen(page, (p) => p.decisions.length === 2);

  await held.release();
  const project = await storedProject(page);
  assert.deepEqual(project.decisions.map((d) => [d.cardType, d.choice.run_id, d.choice.status]), [
    ['run_progress', 'run_glm', 'succeeded'],
    ['run_progress', 'run_rf', 'succeeded'],
  ]);
  assert.deepEqual(project.cards.map((c) => [c.kind, c.status]), [['run_progress', 'confirmed'], ['results', 'awaiting_user']]);
  assert.deepEqual(project.messages.filter((m) => m.text.startsWith('本机运行完成')).map((m) => m.text), ['本机运行完成：2/2 成功，进入 C11 结果图表']);
});

test('C10 leaves an all-failed batch for review and goes back to C09 with the earlier choices', async (t) => {
  const { page } = await openStoredProject(t, runProject(['run_rf']), { engine: engineFor({ failModels: ['random_forest'] }) });
  await page.getByText('本批运行全部失败', { exact: true }).waitFor({ timeout: 15_000 });
  const failed = await storedProject(page);
  assert.equal(failed.cards[0].status, 'needs_review');
  assert.equal(failed.cards[0].data.all_failed, true);
  assert.equal(failed.stage, 'methods_confirmed');

  await page.reload();
  await page.getByRole('button', { name: '打开' }).click();
  await page.getByRole('button', { name: '回 C09 重选方法' }).click();
  await cardHeading(page).filter({ hasText: 'C09 分析方法选择' }).waitFor();
  const back = await storedProject(page);
  assert.equal(back.cards[0].status, 'rejected');
  assert.equal(back.cards.at(-1).kind, 'method_select');
  assert.equal(back.messages.at(-1).text, '回到 C09 重选方法（cause=system_revert，已有决策不变）');
});

test('C10 cancels one running run on the engine at once', async (t) => {
  const { page, engine } = await openStoredProject(t, runProject(['run_glm', 'run_rf']), { engine: engineFor({ stepsPerRun: 1000 }) });
  const row = page.locator('tr[data-run="run_rf"]');
  await row.getByRole('button', { name: '取消' }).click();
  await row.getByText('已取消').waitFor();
  const cancels = (await engine.requests()).filter((r) => r.method === 'POST' && r.url.endsWith('/cancel'));
  assert.deepEqual(cancels.map((r) => r.url), ['/local/projects/prj_seed0001/runs/run_rf/cancel']);
  await waitFor(async () => (await storedProject(page)).cards[0].status === 'awaiting_user');
});


test('C10 polls at once when the error box retries after a failed poll', async (t) => {
  const refused = { status: 503, body: { detail: { code: 'engine_busy', message: '引擎繁忙' } } };
  const { page, engine } = await openStoredProject(t, runProject(['run_glm']), { engine: engineFor({ runsReply: refused, stepsPerRun: 1000 }) });
  const errbox = page.locator('.errbox', { hasText: '引擎繁忙（engine_busy）' });
  await errbox.waitFor();
  await engine.setScenario(engineFor({ stepsPerRun: 1000 }));
  const before = (await engineRequestsTo(engine, 'GET', RUN_LIST)).length;
  await errbox.getByRole('button', { name: '重试' }).click();
  // Polls come every 3 s; the retry's own poll comes well before the next one is due.
  await waitFor(async () => (await engineRequestsTo(engine, 'GET', RUN_LIST)).length > before, {
    timeoutMs: 1_500,
    what: 'a poll of the run list right after the retry',
  });
  await errbox.waitFor({ state: 'detached' });
  await page.locator('tr[data-run="run_glm"]').waitFor();
});

test('C10 writes the peak memory into the decision as whole megabytes', async (t) => {
  const runs = [{ ...RUNS[0], status: 'succeeded', rss_peak_mb: 1234.56 }];
  const { page } = await openStoredProject(t, runProject(['run_glm']), { engine: { analysis: { seed: { runs } } } });
  const project = await storedProjectWhen(page, (p) => p.decisions.length > 0, { timeoutMs: 15_000 });
  assert.equal(project.decisions[0].rationale, 'svy_logit 运行 succeeded（种子 7，峰值内存 1,235 MB）。');
  assert.equal(project.decisions[0].choice.rss_peak_mb, 1234.56);
});

test('C10 follows every run of the project when the start of the runs gave no run ids', async (t) => {
  const context = { ...CONTEXT, dataset_id: 'ds_imp' };
  const methods = seededCard({
    id: 'card_c09', kind: 'method_select', stage: 'described', status: 'generating', title: 'C09 分析方法选择',
    data: { ...context, mode: 'propose', extends_card_id: null, summary: '载入候选方法中' },
  });
  const seeded = RUNS.slice(0, 2).map((run) => ({ ...run, status: 'succeeded' }));
  const { page } = await openStoredProject(t, seededProject({ stage: 'described', cards: [methods] }), {
    engine: { analysis: { seed: { datasets: [{ dataset_id: 'ds_imp', label: 'imputed' }], runs: seeded }, startReply: { status: 200, body: {} } } },
  });
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor();
  await page.getByLabel('我已核对家族 / 模型、列角色与划分；确认后本机开始运行。').check();
  await primaryButton(page).click();
  await primaryButton(page).click();
  await cardHeading(page).filter({ hasText: 'C11 结果图表' }).waitFor({ timeout: 15_000 });
  const project = await storedProject(page);
  assert.deepEqual(project.cards.find((c) => c.kind === 'run_progress').data.run_ids, []);
  assert.deepEqual(project.decisions.filter((d) => d.cardType === 'run_progress').map((d) => d.choice.run_id), ['run_glm', 'run_rf']);
  assert.deepEqual(project.cards.at(-1).data.run_ids, ['run_glm', 'run_rf']);
}, { timeout: 60_000 });

test('C10 settles on the batch runs the engine still lists', async (t) => {
  const runs = [{ ...RUNS[0], status: 'succeeded' }];
  const { page } = await openStoredProject(t, runProject(['run_glm', 'run_lost']), { engine: { analysis: { seed: { runs } } } });
  await cardHeading(page).filter({ hasText: 'C11 结果图表' }).waitFor({ timeout: 15_000 });
  const project = await storedProject(page);
  assert.deepEqual(project.decisions.map((d) => d.choice.run_id), ['run_glm']);
  assert.equal(project.cards[0].data.summary, '1/1 个运行成功');
  assert.deepEqual(project.cards.at(-1).data.run_ids, ['run_glm']);
});

// The run progress card (C10) against the stand-in engine: the batch followed
// poll by poll, one decision per ended run, the results card when any run
// succeeded, review and the way back to C09 when none did, and cancelling.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import { cardHeading, openStoredProject, seededCard, seededProject, storedProject } from './pages.mjs';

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

// The results card (C11) against the stand-in engine and platform: results of
// the succeeded runs, the default report choice, the AI interpretation from
// aggregates only, and the hand-over to the report card.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  JOB_WAIT,
  aiRequestCount,
  aiRequests,
  cardHeading,
  leaveAndReopen,
  openStoredProject,
  primaryButton,
  seededCard,
  seededProject,
  storedProject,
} from './pages.mjs';

useBrowser();

const CONTEXT = { dataset_id: 'ds_imp', raw_dataset_id: 'ds_raw', survey_design: null, ai_mode: 'paid', database_id: 'nhanes', supplemented_dataset_id: null };
const ENGINE = {
  analysis: {
    seed: {
      runs: [
        { run_id: 'run_glm', family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit', status: 'succeeded' },
        { run_id: 'run_rf', family: 'ml_supervised', job_type: 'ml', model_id: 'random_forest', status: 'failed' },
      ],
    },
  },
};

function resultsProject(extra = []) {
  const card = seededCard({
    id: 'card_c11', kind: 'results', stage: 'analyzed', title: 'C11 结果图表', blocking: false, allowChat: true,
    data: { ...CONTEXT, run_ids: ['run_glm', 'run_rf'], succeeded_ids: [], parent_card_id: 'card_c10', summary: '1 个成功运行待查看' },
  });
  return seededProject({ stage: 'analyzed', cards: [...extra, card] });
}
const resultsCard = async (page) => (await storedProject(page)).cards.find((c) => c.id === 'card_c11');

test('C11 shows the succeeded run, chooses the main figure and every table, and hands both lists to C12', async (t) => {
  const describe = seededCard({ id: 'card_c08', kind: 'describe', stage: 'described', status: 'confirmed', data: { selected_figures: ['fig_table1'], selected_tables: ['tbl_table1'] } });
  const { page } = await openStoredProject(t, resultsProject([describe]), { engine: ENGINE });
  await page.getByRole('tab', { name: /glm_survey · svy_logit/ }).waitFor();
  await page.getByText('本批共 2 个（失败的仍在 C10 决策行里）', { exact: false }).waitFor();
  await page.getByRole('cell', { name: 'waist_cm' }).waitFor();
  assert.equal(await page.getByRole('cell', { name: '<.001' }).count() > 0, true);

  const chosen = await waitFor(async () => {
    const card = await resultsCard(page);
    return card.data.included_figures ? card : undefined;
  });
  assert.deepEqual(chosen.data.included_figures, ['run_glm_main_forest']);
  assert.deepEqual(chosen.data.included_tables, ['run_glm_table']);

  await page.getByRole('button', { name: '生成报告 → C12' }).click();
  await cardHeading(page).filter({ hasText: 'C12 报告生成' }).waitFor();
  const project = await storedProject(page);
  const report = project.cards.at(-1);
  assert.deepEqual(report.data.included_figures, ['fig_table1', 'run_glm_main_forest']);
  assert.deepEqual(report.data.included_tables, ['tbl_table1', 'run_glm_table']);
  const decision = project.decisions.at(-1);
  assert.deepEqual(decision.choice.included_figures, ['run_glm_main_forest']);
  assert.equal(decision.rationale, '结果图表：glm_survey·svy_logit；纳入报告 1 图、1 表，期刊主题 auto；AI 解读 0 次。');
}, { timeout: 60_000 });

test('C11 interprets a run from aggregates alone and keeps the text and charge on the card', async (t) => {
  const { page, platform } = await openStoredProject(t, resultsProject(), { engine: ENGINE, platform: { chat: { agentReplies: true, chargeCny: 0.05 } } });
  await page.getByText('AI 解读 · result_interpreter').waitFor();
  await page.getByLabel(/我知悉「AI 解读」按实际用量计费且不退/).check();
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  await page.getByRole('button', { name: '再次点击确认解读' }).click();
  const [request] = await aiRequestCount(platform, 'result_interpreter', 1);
  const payload = JSON.parse(request.body.messages[1].content);
  assert.deepEqual(Object.keys(payload).sort(), ['coef_tables', 'figure_captions', 'interpretation_input', 'metrics_table', 'run', 'warnings']);
  assert.deepEqual(payload.run, { family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit' });
  assert.equal(payload.coef_tables[0][0].term, 'waist_cm');
  assert.match(request.body.messages[0].content, /^你是统计结果解读助手。/);

  await page.locator('.tagm.acc', { hasText: 'AI 生成' }).waitFor(AI_WAIT);
  const card = await resultsCard(page);
  const entry = card.data.interpretations.run_glm;
  assert.match(entry.text, /waist_cm/);
  assert.ok(entry.charged_cny > 0);
  assert.ok(card.chargedCny > 0, 'the charge is booked on the card');
});

test('C11 shown again while a run is interpreted waits for that one paid call and shows its text', async (t) => {
  const slow = { content: '腰围每增加 1 cm，加权 OR 为 1.031。', charge_cny: 0.05, delayMs: 5000 };
  const { page, platform } = await openStoredProject(t, resultsProject(), { engine: ENGINE, platform: { chat: { byAgent: { result_interpreter: [slow] } } } });
  const consent = page.getByLabel(/我知悉「AI 解读」按实际用量计费且不退/);
  await consent.check();
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  await page.getByRole('button', { name: '再次点击确认解读' }).click();
  await aiRequestCount(platform, 'result_interpreter', 1);

  await leaveAndReopen(page, '腰围研究');
  await page.getByText('result_interpreter 正在解读…').waitFor();
  assert.equal(await consent.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'AI 解读', exact: true }).isDisabled(), true);

  await page.locator('.interp-text', { hasText: '加权 OR 为 1.031' }).waitFor(AI_WAIT);
  assert.equal(aiRequests(platform, 'result_interpreter').length, 1);
  const project = await storedProject(page);
  const card = project.cards.find((c) => c.id === 'card_c11');
  assert.equal(card.data.interpretations.run_glm.text, '腰围每增加 1 cm，加权 OR 为 1.031。');
  assert.deepEqual([card.chargedCny, project.chargedCny], [0.05, 0.05]);
});

test('C11 keeps an interpretation without request id as null, through C12 and back', async (t) => {
  // An answer that names neither a request id nor a usage id.
  const bare = { status: 200, body: { choices: [{ index: 0, message: { role: 'assistant', content: '腰围每增加 1 cm，加权 OR 为 1.031。' }, finish_reason: 'stop' }] } };
  const { page } = await openStoredProject(t, resultsProject(), { engine: ENGINE, platform: { chat: { byAgent: { result_interpreter: [bare] } } } });
  const modelLine = page.locator('section.interpretation .qa .why').first();
  await page.getByLabel(/我知悉「AI 解读」按实际用量计费且不退/).check();
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  await page.getByRole('button', { name: '再次点击确认解读' }).click();
  await page.locator('.tagm.acc', { hasText: 'AI 生成' }).waitFor(AI_WAIT);
  assert.equal(await modelLine.textContent(), 'gpt-5.6-luna · 报告中标注「AI 生成」');
  assert.equal((await resultsCard(page)).data.interpretations.run_glm.agent_call_id, null);

  await page.getByRole('button', { name: '生成报告 → C12' }).click();
  await cardHeading(page).filter({ hasText: 'C12 报告生成' }).waitFor();
  await primaryButton(page).click();
  await page.getByRole('button', { name: '再次点击确认生成' }).click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  await page.getByRole('button', { name: '改选图表 → C11' }).click();
  await cardHeading(page).filter({ hasText: 'C11 结果图表' }).waitFor();
  await page.locator('.tagm.acc', { hasText: 'AI 生成' }).waitFor(AI_WAIT);
  assert.equal(await modelLine.textContent(), 'gpt-5.6-luna · 报告中标注「AI 生成」', 'no empty request id after coming back');

  await page.getByRole('button', { name: '生成报告 → C12' }).click();
  await cardHeading(page).filter({ hasText: 'C12 报告生成' }).waitFor();
  const project = await storedProject(page);
  const handedOver = project.cards.filter((c) => c.kind === 'report_gen').map((c) => c.data.interpretations.run_glm.agent_call_id);
  assert.deepEqual(handedOver, [null, null]);
  const recorded = project.decisions.filter((d) => d.cardType === 'results').map((d) => d.choice.interpretations[0].agent_call_id);
  assert.deepEqual(recorded, [null, null]);
}, { timeout: 60_000 });

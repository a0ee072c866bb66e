// The method selection card (C09) against the stand-in engine and platform:
// candidates for the most prepared dataset, the AI proposal from a schema
// summary alone, and the two-click start of one run per chosen model.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  cardHeading,
  engineRequestsTo,
  openFromHome,
  openStoredProject,
  primaryButton,
  seededCard,
  seededProject,
  SEEDED_PID,
  storedProject,
} from './pages.mjs';

useBrowser();

const CONTEXT = { dataset_id: '', raw_dataset_id: 'ds_raw', survey_design: { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' }, ai_mode: 'paid', database_id: 'nhanes', supplemented_dataset_id: null };
const ENGINE_SEED = {
  analysis: {
    seed: {
      datasets: [
        { dataset_id: 'ds_imp', label: 'imputed', created_at: '2025-06-01T08:00:00Z' },
        { dataset_id: 'ds_raw', label: 'raw', created_at: '2025-06-02T08:00:00Z' },
      ],
    },
  },
};

function methodProject(data = {}) {
  const card = seededCard({ id: 'card_c09', kind: 'method_select', stage: 'described', status: 'generating', title: 'C09 分析方法选择', data: { ...CONTEXT, mode: 'propose', extends_card_id: null, summary: '载入候选方法中', ...data } });
  return seededProject({ stage: 'described', cards: [card] });
}

const PROJECT = `/projects/${SEEDED_PID}`;
const methodCard = async (page) => (await storedProject(page)).cards.find((c) => c.id === 'card_c09');

test('C09 loads candidates for the imputed dataset, starts one run per ticked model on two clicks and opens C10', async (t) => {
  const { page, engine } = await openStoredProject(t, methodProject(), { engine: ENGINE_SEED });
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor();
  const [candidatesCall] = await engineRequestsTo(engine, 'POST', `${PROJECT}/methods/candidates`);
  assert.deepEqual(candidatesCall.body, { dataset_id: 'ds_imp' });

  const loaded = await methodCard(page);
  assert.equal(loaded.status, 'awaiting_user');
  assert.deepEqual(loaded.data.selected, { glm_survey: ['svy_logit'] });
  assert.equal(loaded.data.roles.target, 'chd');
  assert.equal(loaded.data.summary, '3 个可行家族 · 待选择');

  // A second model of the recommended family, and a test size of 0.25.
  await page.locator('[data-family="ml_supervised"] input[type="checkbox"]').first().check();
  await page.getByLabel('test_size').fill('0.25');
  await page.getByLabel('我已核对家族 / 模型、列角色与划分；确认后本机开始运行。').check();
  await primaryButton(page).click();
  assert.equal(await primaryButton(page).textContent(), '再次点击确认方法');
  await primaryButton(page).click();
  await cardHeading(page).filter({ hasText: 'C10 运行进度' }).waitFor();

  const [start] = await engineRequestsTo(engine, 'POST', `${PROJECT}/runs`);
  assert.deepEqual(start.body.selected, [
    { family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit', params: {} },
    { family: 'ml_supervised', job_type: 'ml', model_id: 'random_forest', params: {} },
  ]);
  assert.deepEqual(start.body.split, { method: 'holdout', strategy: 'holdout', test_size: 0.25, stratified: true, seed: 20260910 });
  assert.equal(start.body.dataset_id, 'ds_imp');
  assert.equal(start.body.column_roles.weight, 'wtmec2yr');
  assert.ok(!start.body.column_roles.features.includes('seqn'), 'the id column is no feature');

  const project = await storedProject(page);
  assert.equal(project.stage, 'methods_confirmed');
  const decision = project.decisions.at(-1);
  assert.equal(decision.cardType, 'method_select');
  assert.match(decision.rationale, /^分析方法：glm_survey·svy_logit、ml_supervised·random_forest；结局 chd，/);
  const progress = project.cards.at(-1);
  assert.equal(progress.kind, 'run_progress');
  assert.equal(progress.data.run_ids.length, 2);
  assert.equal(progress.data.dataset_id, 'ds_imp');
});

test('C09 asks the method selector with a schema summary only, books the charge and pre-fills the choice', async (t) => {
  const { page, platform } = await openStoredProject(t, methodProject(), { engine: ENGINE_SEED });
  await page.getByText('AI 提案 · method_selector').waitFor();
  await page.getByLabel(/我知悉「让 AI 提案」按实际用量计费且不退/).check();
  const ask = page.getByRole('button', { name: '让 AI 提案' });
  await ask.click();
  await page.getByRole('button', { name: '再次点击确认发起提案' }).click();
  await page.getByText('提案已用于预勾家族 / 模型，可再手改。', { exact: false }).waitFor(AI_WAIT);

  const [sent] = platform.requestsTo('POST', '/research/desktop/ai/method-proposal');
  assert.match(sent.body.idempotency_key, /^mp-[0-9a-f]{32}$/);
  assert.equal(sent.body.operation, 'propose');
  assert.deepEqual(Object.keys(sent.body.schema_summary.columns[0]).sort(), ['dtype', 'is_target_candidate', 'n_missing', 'n_unique', 'name']);
  assert.deepEqual(sent.body.compliance, { tier: 'open', llm_sample_values_allowed: false });
  assert.equal(sent.body.algorithm_feasibility.survival, 'na');

  const card = await waitFor(async () => {
    const found = await methodCard(page);
    return found.data.proposal ? found : undefined;
  });
  assert.equal(card.data.proposal_key, sent.body.idempotency_key);
  assert.deepEqual(card.data.selected, { glm_survey: ['svy_logit'], ml_supervised: ['random_forest'] });
  assert.equal(card.data.summary, 'AI 提案 2 项 · 待确认');
  assert.ok(card.chargedCny > 0, 'the proposal is charged on the card');
  assert.equal(await page.getByLabel(/我知悉「让 AI 提案」/).isChecked(), false, 'the consent is unticked after the attempt');
});

test('C09 keeps the confirm button shut with the reason while a supervised family has no target', async (t) => {
  const { page, engine } = await openStoredProject(t, methodProject({ roles: { target: null, features: ['age'] } }), { engine: ENGINE_SEED });
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor();
  await page.getByLabel('target *').selectOption('');
  await page.getByLabel('我已核对家族 / 模型、列角色与划分；确认后本机开始运行。').check();
  assert.equal(await primaryButton(page).isDisabled(), true);
  assert.equal(await primaryButton(page).getAttribute('title'), '监督类家族需要指定 target 列');
  await page.locator('.flash.warn', { hasText: '监督类家族需要指定 target 列' }).waitFor();
  assert.equal((await engineRequestsTo(engine, 'POST', `${PROJECT}/runs`)).length, 0);
});

test('C09 shows the engine error with a retry when the project has no dataset yet', async (t) => {
  const { page, engine } = await openStoredProject(t, methodProject());
  await page.locator('.errbox', { hasText: '本机项目里还没有数据集，请先完成 C05 导入（dataset_missing）' }).waitFor();
  assert.equal((await methodCard(page)).data.summary, '候选载入失败');
  await engine.setScenario(ENGINE_SEED);
  await page.locator('.errbox').getByRole('button', { name: '重试' }).click();
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor();
});

const PROPOSAL = {
  analyses: [
    {
      analysis_id: 'a1', priority: 'primary', family: 'glm_survey', job_type: 'regression', model_ids: ['svy_logit'],
      task_spec: { target: 'chd', feature_columns: ['age', 'waist_cm'] }, split: { test_size: 0.3 },
      rationale_zh: '二分类结局，用加权逻辑回归。', expected_outputs_zh: ['加权 OR 表'],
    },
    {
      analysis_id: 'a2', priority: 'secondary', family: 'survival', job_type: 'survival', model_ids: ['coxph'],
      feasibility: { blockers_zh: ['没有随访时间列', '没有事件列'] }, rationale_zh: '生存分析需要随访。',
    },
  ],
  excluded_zh: [{ family: 'clustering', reason_zh: '不用于推断' }, '样本量不足以做分层'],
  questions_for_user_zh: ['结局是否只看自报冠心病？', '是否按性别分层？'],
};

// The three lines of a proposal as the card shows them, and whether the blockers' line is in the error red.
async function proposalLines(page) {
  const section = page.locator('section.proposal');
  await section.getByText('未纳入：', { exact: false }).waitFor(AI_WAIT);
  const blocked = section.getByText('阻断：', { exact: false });
  const red = await blocked.evaluate((line) => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--red-ink)';
    line.append(probe);
    const expected = getComputedStyle(probe).color;
    probe.remove();
    return getComputedStyle(line).color === expected;
  });
  return {
    excluded: await section.getByText('未纳入：', { exact: false }).textContent(),
    questions: await section.getByText('待你回答：', { exact: false }).textContent(),
    blocked: await blocked.textContent(),
    red,
  };
}

test('C09 shows the proposal whole, its excluded families, open questions and red blockers, also after a reload', async (t) => {
  const { page } = await openStoredProject(t, methodProject(), { engine: ENGINE_SEED, platform: { methodProposal: { proposal: PROPOSAL } } });
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor();
  await page.getByLabel(/我知悉「让 AI 提案」按实际用量计费且不退/).check();
  await page.getByRole('button', { name: '让 AI 提案' }).click();
  await page.getByRole('button', { name: '再次点击确认发起提案' }).click();
  const expected = {
    excluded: '未纳入：clustering：不用于推断；样本量不足以做分层',
    questions: '待你回答：结局是否只看自报冠心病？；是否按性别分层？',
    blocked: '阻断：没有随访时间列；没有事件列',
    red: true,
  };
  assert.deepEqual(await proposalLines(page), expected);

  const card = await methodCard(page);
  assert.deepEqual(card.data.roles.features, ['age', 'waist_cm']);
  assert.equal(card.data.split.test_size, 0.3);
  assert.deepEqual(card.data.proposal.analyses.map((a) => [a.target, a.feature_columns, a.test_size, a.blockers_zh]), [
    ['chd', ['age', 'waist_cm'], 0.3, []],
    [null, [], null, ['没有随访时间列', '没有事件列']],
  ]);

  await page.reload();
  await openFromHome(page, '腰围研究');
  assert.deepEqual(await proposalLines(page), expected);
  assert.deepEqual((await methodCard(page)).data.proposal, card.data.proposal, 'reading the card keeps the proposal as stored');
});

// The cleaning plan card (C06) in the workspace against the stand-in engine's
// cleaning routes and the stand-in platform: detection, preview, the AI's
// advice (which never sees a sample row), execution as a job with the
// supplementary-table join, the skip that the engine's bad_rule turns into an
// empty rule list, and failures that lose nothing the user chose.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { sampleRows } from '../stand-ins/engine/cleaning.mjs';
import { useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  FLAT_PRICING,
  JOB_WAIT,
  aiRequestCount,
  datasetBesides,
  engineProject,
  footerTick,
  openFromHome,
  openStoredProject,
  relaySubmissions,
  reloadMidJob,
  SEEDED_PID,
  seededCard,
  seededProject,
  startAfreshPastUnreadableJob,
  storedProject,
  storedProjectWhen,
} from './pages.mjs';

useBrowser();

const DATASET = 'ds_raw_e2e00001';

const cleaningProject = (aiMode) =>
  seededProject({
    stage: 'imported',
    cards: [
      seededCard({
        id: 'card_clean001',
        kind: 'cleaning_plan',
        stage: 'imported',
        status: 'generating',
        title: 'C06 清洗方案',
        data: {
          dataset_id: DATASET,
          raw_dataset_id: DATASET,
          survey_design: { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' },
          ai_mode: aiMode,
          database_id: 'nhanes',
          supplemented_dataset_id: null,
          summary: '检测中',
        },
      }),
    ],
  });

const rulesHeading = (page) => page.locator('.dbody h4').first();
const footerButton = (page, name) => page.locator('.dfoot button', { hasText: name });
// The card the cleaning plan opens next.
const imputationCard = (page) => page.locator('.dhead h3', { hasText: 'C07 插补选择' });

async function engineCalls(engine, op) {
  return (await engine.requests()).filter((r) => r.method === 'POST' && r.url.endsWith(`/${op}`));
}

async function clickTwice(page, name, armed) {
  await footerButton(page, name).click();
  await footerButton(page, armed).click();
}

test('C06 detects, previews, takes the AI advice without sample rows, and executes the join and the rules as a job', async (t) => {
  const advice = {
    adjustments: [{ rule_id: 'CL08', enabled: true, params: { upper_q: 0.99 }, reason_zh: '腰围右尾长' }],
    summary_zh: '建议对腰围缩尾，保留权重为 0 的行。',
  };
  const { page, platform, engine } = await openStoredProject(t, cleaningProject('paid'), {
    platform: { pricing: FLAT_PRICING, chat: { byAgent: { cleaning_proposer: [{ content: JSON.stringify(advice), charge_cny: 0.31 }] } } },
  });

  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条 · 4 启用 · 规则生成' }).waitFor();
  const section = page.getByTestId('supplement-section');
  assert.equal(await section.locator('.flex > .note').textContent(), '2 / 2 张将并入 · 1 张不可并入');
  assert.equal(await section.locator('[role=switch]').isChecked(), true);
  assert.equal(await page.getByLabel('并入 nhanes.paxmin').isDisabled(), true);
  assert.equal(await page.getByLabel('启用 CL01').isDisabled(), true, 'a rule without an action cannot be toggled');

  // Preview: the sample stays on this machine.
  await page.getByRole('button', { name: '预览影响 · Worker 试算' }).click();
  await page.getByTestId('clean-preview').locator('h4', { hasText: '预览影响 · 5120 → 5114 行（−6）' }).waitFor();
  assert.equal(await page.locator('.sample-rows tbody tr').count(), 50);
  assert.equal(await page.locator('.sample-rows thead th').count(), 10);

  // The AI's advice: the profile and the rules, never a row value.
  await page.getByRole('button', { name: '让 AI 补充建议' }).click();
  await page.getByTestId('clean-advice').waitFor(AI_WAIT);
  const [chat] = await aiRequestCount(platform, 'cleaning_proposer', 1);
  const offered = JSON.stringify([chat.body, ...(await relaySubmissions(engine)).map((r) => r.body)]);
  const rowValues = sampleRows(60).flatMap((row) => [row.seqn, row.wtmec2yr, row.bmi, row.waist_cm]).filter((v) => v !== null);
  // A value counts as sent when it stands as a number of its own, not as the digits of another.
  const sent = (value) => new RegExp(`(?<![\\d.])${String(value).replace('.', '\\.')}(?![\\d.])`).test(offered);
  assert.deepEqual(rowValues.filter(sent), [], 'no sample value reaches the AI');
  const prompt = chat.body.messages[1].content;
  assert.match(prompt, /^数据集：nhanes · 5120 行 · 10 列 · 抽样设计列 wtmec2yr\/sdmvpsu\/sdmvstra/);
  assert.match(prompt, /- CL05：action=recode_sentinel；columns=smoker；params=\{"codes_n":2}/);
  assert.equal(chat.headers['x-desktop-agent-id'], 'cleaning_proposer');
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条 · 5 启用 · AI 已补充' }).waitFor();

  // Execute: two clicks, the job's progress, then the imputation card.
  await footerTick(page).check();
  assert.match(await page.locator('.dfoot .ck').textContent(), /并先把 2 张补充表按分析单位聚合成 supplemented 版本。$/);
  await clickTwice(page, '确认执行（5 条）', '再点一次确认执行');
  await page.locator('.jobprog-head', { hasText: 'Worker 执行清洗' }).waitFor();
  await imputationCard(page).waitFor(JOB_WAIT);

  const [execute] = await engineCalls(engine, 'clean/execute');
  assert.deepEqual(execute.body.rules.map((r) => r.rule_id), ['CL05', 'CL02', 'CL03', 'CL08', 'CL04']);
  assert.deepEqual(execute.body.rules.find((r) => r.rule_id === 'CL08').params, { lower_q: 0.005, upper_q: 0.99 });
  assert.deepEqual(execute.body.supplement, { tables: ['nhanes.dr1tot', 'nhanes.rxq_rx'], join: 'auto' });

  const project = await storedProject(page);
  assert.equal(project.stage, 'cleaned');
  // The imputation card opens and starts reading its catalogue at once.
  assert.deepEqual(
    project.cards.map((c) => [c.kind, c.status === 'confirmed' ? 'confirmed' : 'open']),
    [['cleaning_plan', 'confirmed'], ['imputation_choice', 'open']],
  );
  const [cleaning, imputation] = project.cards;
  assert.match(cleaning.data.output_dataset_id, /^ds_clean_/);
  assert.match(cleaning.data.supplemented_dataset_id, /^ds_supplemented_/);
  assert.equal(imputation.data.dataset_id, cleaning.data.output_dataset_id);
  assert.equal(imputation.data.supplemented_dataset_id, cleaning.data.supplemented_dataset_id);
  const decision = project.decisions[0];
  assert.equal(decision.source, 'ai');
  assert.equal(decision.chargedCny, 0.31);
  assert.equal(
    decision.rationale,
    '对 5 条规则执行清洗（CL05:recode_sentinel，CL02:drop_duplicates，CL03:set_na_out_of_range，CL08:winsorize，CL04:recode_category），' +
      '剔除 6 行（0.1%）、0 列；清洗前先将 2 张补充表按分析单位聚合并入主表（dr1tot（逐分析单位 seqn）、rxq_rx（逐分析单位 seqn）），' +
      '新增 12 列，其中 2 列疑似结局泄漏标记为 ignore，清洗基于 supplemented 版本。',
  );
  assert.deepEqual(decision.choice.supplement_requested, { tables: ['nhanes.dr1tot', 'nhanes.rxq_rx'], join: 'auto' });
  assert.deepEqual(decision.choice.rules_disabled, ['CL01', 'CL07']);

  // The timeline tells the join once the next card is out of the way.
  await page.evaluate(() => {
    const [stored] = JSON.parse(localStorage.getItem('velde.projects'));
    stored.cards = stored.cards.filter((c) => c.kind !== 'imputation_choice');
    localStorage.setItem('velde.projects', JSON.stringify([stored]));
  });
  await page.reload();
  await openFromHome(page, project.name);
  assert.match(
    await page.getByTestId('tl-supplement').textContent(),
    /^📎 补充表并入 \+12 列：dr1tot（逐分析单位 · 匹配 4,884 · \+7 列）、rxq_rx（逐分析单位 · 匹配 3,130 · \+5 列） · 2 列疑似结局泄漏已标 ignore · supplemented ds_supplemented_\w+$/,
  );
});

test('C06 reloaded while the join and the rules execute follows that job: one execution, one cleaned version, one decision', async (t) => {
  const app = await openStoredProject(t, cleaningProject('rules'), {
    platform: { pricing: FLAT_PRICING },
    engine: { projects: { ops: { 'clean/execute': { polls: 1 } } } },
  });
  const { page, engine, url } = app;
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条 · 4 启用' }).waitFor();
  await page.getByTestId('supplement-section').locator('.flex > .note', { hasText: '2 / 2 张将并入' }).waitFor();
  await reloadMidJob(app, '腰围研究', async () => {
    await footerTick(page).check();
    await clickTwice(page, '确认执行（4 条）', '再点一次确认执行');
  });
  await imputationCard(page).waitFor(JOB_WAIT);

  const [execute, ...again] = await engineCalls(engine, 'clean/execute');
  assert.deepEqual(again, []);
  assert.deepEqual(execute.body.supplement, { tables: ['nhanes.dr1tot', 'nhanes.rxq_rx'], join: 'auto' });
  const datasets = (await engineProject(url)).datasets;
  const made = (kind) => datasets.filter((dataset) => dataset.kind === kind).map((dataset) => dataset.dataset_id);
  assert.equal(made('supplemented').length, 1);
  assert.equal(made('clean').length, 1);
  const project = await storedProject(page);
  const [cleaning] = project.cards;
  assert.deepEqual(
    [cleaning.status, cleaning.data.output_dataset_id, cleaning.data.supplemented_dataset_id, cleaning.data.engine_job],
    ['confirmed', made('clean')[0], made('supplemented')[0], null],
  );
  assert.deepEqual(project.decisions.map((d) => d.cardType), ['cleaning_plan']);
  assert.deepEqual(project.decisions[0].choice.supplement_requested, execute.body.supplement);
  assert.deepEqual(project.decisions[0].choice.rules.map((r) => r.rule_id), execute.body.rules.map((r) => r.rule_id));
  assert.deepEqual(project.cards.map((c) => c.kind), ['cleaning_plan', 'imputation_choice']);
});

test('C06 whose execution the engine can no longer read lets it go at the second retry, and the third executes anew; only that one is recorded', async (t) => {
  const app = await openStoredProject(t, cleaningProject('rules'), {
    platform: { pricing: FLAT_PRICING },
    engine: { projects: { ops: { 'clean/execute': { polls: 1 } } } },
  });
  const { page, url } = app;
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条 · 4 启用' }).waitFor();
  await page.getByTestId('supplement-section').locator('.flex > .note', { hasText: '2 / 2 张将并入' }).waitFor();
  const execute = async () => {
    await footerTick(page).check();
    await clickTwice(page, '确认执行（4 条）', '再点一次确认执行');
  };
  const { abandoned, firstStarts, starts } = await startAfreshPastUnreadableJob(app, {
    start: execute,
    retry: execute,
    startPath: `/projects/${SEEDED_PID}/clean/execute`,
  });
  assert.deepEqual([firstStarts.length, starts.length], [1, 2]);
  assert.deepEqual(starts[1].body, starts[0].body);
  await imputationCard(page).waitFor(JOB_WAIT);

  // Both jobs made a cleaned dataset; only the new one's is recorded, once.
  const fresh = await datasetBesides(url, 'clean', abandoned.result.output_dataset_id);
  assert.match(fresh, /^ds_/);
  const project = await storedProject(page);
  const [cleaning, imputation] = project.cards;
  assert.deepEqual(project.cards.map((c) => c.kind), ['cleaning_plan', 'imputation_choice']);
  assert.deepEqual([cleaning.status, cleaning.data.engine_job], ['confirmed', null]);
  assert.deepEqual([cleaning.data.output_dataset_id, imputation.data.dataset_id], [fresh, fresh]);
  assert.deepEqual(project.decisions.map((d) => d.cardType), ['cleaning_plan']);
});

test('skip without a join resends an empty rule list after the engine refuses the placeholder rule', async (t) => {
  const { page, engine } = await openStoredProject(t, cleaningProject('rules'), { platform: { pricing: FLAT_PRICING } });
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条' }).waitFor();
  await page.getByTestId('supplement-section').locator('[role=switch]').uncheck();
  await page.getByTestId('supplement-section').getByText('已关闭：补充表保留在交付包里不并入').waitFor();
  await footerTick(page).check();
  await clickTwice(page, '跳过清洗', '再点一次确认跳过');
  await imputationCard(page).waitFor(JOB_WAIT);

  const executes = await engineCalls(engine, 'clean/execute');
  assert.deepEqual(executes.map((r) => r.body.rules.map((rule) => rule.rule_id)), [[null], []]);
  assert.ok(executes.every((r) => !('supplement' in r.body)), 'no join was asked for');
  const project = await storedProject(page);
  const [cleaning] = project.cards;
  assert.equal(cleaning.data.summary, '跳过清洗 · cleaned 版本同 raw');
  assert.deepEqual([cleaning.data.supplement_on, cleaning.data.supplement_tables], [false, []]);
  assert.deepEqual(project.decisions[0].choice.rules, [{ rule_id: null, action: 'none' }]);
  assert.equal(project.decisions[0].rationale, '未执行额外清洗。');
});

test('a failed detection and a failed job show their errors with a retry, and keep what the user chose', async (t) => {
  const detectDown = { reply: { status: 500, body: { detail: { code: 'detector_crashed', message: '检测器异常' } } } };
  const { page, engine } = await openStoredProject(t, cleaningProject('rules'), {
    platform: { pricing: FLAT_PRICING },
    engine: { projects: { ops: { 'clean/detect': detectDown } } },
  });
  await page.locator('.errbox', { hasText: '检测器异常（detector_crashed）' }).waitFor();
  await engine.setScenario({ projects: { ops: { 'clean/execute': { polls: 1, error: { code: 'disk_full', message: '磁盘已满' } } } } });
  await page.locator('.errbox').getByRole('button', { name: '重试' }).click();
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条 · 4 启用' }).waitFor();

  await page.getByLabel('启用 CL08').check();
  await footerTick(page).check();
  await clickTwice(page, '确认执行（5 条）', '再点一次确认执行');
  await page.locator('.errbox', { hasText: '磁盘已满（disk_full）' }).waitFor(JOB_WAIT);
  const kept = await storedProject(page);
  assert.equal(kept.cards[0].status, 'awaiting_user');
  assert.equal(kept.decisions.length, 0);
  assert.equal(await page.getByLabel('启用 CL08').isChecked(), true);
  assert.equal(await footerTick(page).isChecked(), true);

  await engine.setScenario({ projects: {} });
  await clickTwice(page, '确认执行（5 条）', '再点一次确认执行');
  await imputationCard(page).waitFor(JOB_WAIT);
  assert.equal((await storedProject(page)).cards[0].status, 'confirmed');
});

test('execution waits while the AI is busy, so a late advice can never change an executed plan', async (t) => {
  const reply = { content: '{"adjustments":[],"summary_zh":"无需调整"}', charge_cny: 0.2, delayMs: 1500 };
  const { page } = await openStoredProject(t, cleaningProject('paid'), {
    platform: { pricing: FLAT_PRICING, chat: { byAgent: { cleaning_proposer: [reply] } } },
  });
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条' }).waitFor();
  await footerTick(page).check();
  await page.getByRole('button', { name: '让 AI 补充建议' }).click();
  await page.getByRole('button', { name: 'AI 分析中…' }).waitFor();
  assert.equal(await footerButton(page, '确认执行').isDisabled(), true);
  assert.equal(await footerButton(page, '跳过清洗').isDisabled(), true);
  await page.getByTestId('clean-advice').waitFor(AI_WAIT);
  assert.equal(await footerButton(page, '确认执行').isDisabled(), false);
  const project = await storedProjectWhen(page, (p) => p.cards[0].chargedCny !== null, { what: 'the charge booked' });
  assert.equal(project.cards[0].chargedCny, 0.2);
  assert.equal(project.chargedCny, 0.2);
  assert.equal(project.cards[0].data.proposal_source, 'ai');
});

test('an advice that arrives late is laid over the rules as the user left them during the call', async (t) => {
  const advice = { adjustments: [{ rule_id: 'CL08', enabled: true, reason_zh: '腰围右尾长' }], summary_zh: '建议缩尾。' };
  const { page, engine } = await openStoredProject(t, cleaningProject('paid'), {
    platform: { pricing: FLAT_PRICING, chat: { byAgent: { cleaning_proposer: [{ content: JSON.stringify(advice), charge_cny: 0.2, delayMs: 2500 }] } } },
  });
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条 · 4 启用' }).waitFor();
  // The chat names as many joinable tables as the card does once the join plan is read.
  await page.getByTestId('supplement-section').getByText('2 / 2 张将并入 · 1 张不可并入').waitFor();
  const summary = async () => (await storedProject(page)).cards[0].data.summary;
  await waitFor(async () => (await summary()) === '7 条规则 · 4 启用 · 2 张补充表可并入', { what: 'the summary counting joinable tables' });
  assert.equal(await page.locator('.cchip[data-card-id="card_clean001"] .c').textContent(), '7 条规则 · 4 启用 · 2 张补充表可并入');

  await page.getByRole('button', { name: '让 AI 补充建议' }).click();
  await page.getByRole('button', { name: 'AI 分析中…' }).waitFor();
  // While the AI thinks, the user switches CL03 off and edits CL02's parameters.
  await page.getByLabel('启用 CL03').uncheck();
  const cl02 = page.locator('[data-rule="CL02"]');
  await cl02.getByRole('button', { name: '改参' }).click();
  await cl02.getByLabel('CL02 params').fill('{"keep":"last"}');
  await cl02.getByRole('button', { name: '应用 params' }).click();
  await page.getByTestId('clean-advice').waitFor(AI_WAIT);
  await rulesHeading(page).filter({ hasText: 'RULES[] · 7 条 · 4 启用 · AI 已补充' }).waitFor();
  assert.equal(await page.getByLabel('启用 CL03').isChecked(), false);

  const rules = (await storedProject(page)).cards[0].data.rules;
  assert.deepEqual(rules.filter((r) => r.enabled).map((r) => r.rule_id), ['CL05', 'CL02', 'CL08', 'CL04']);
  assert.deepEqual(rules.find((r) => r.rule_id === 'CL02').params, { keep: 'last' });
  await footerTick(page).check();
  await clickTwice(page, '确认执行（4 条）', '再点一次确认执行');
  await imputationCard(page).waitFor(JOB_WAIT);
  const [execute] = await engineCalls(engine, 'clean/execute');
  assert.deepEqual(execute.body.rules.map((r) => r.rule_id), ['CL05', 'CL02', 'CL08', 'CL04']);
  assert.deepEqual(execute.body.rules[1].params, { keep: 'last' });
});

// The report card (C12) against the stand-in engine and platform: the report
// job with the whole decision log, the AI narrative written once and reused
// after a failed job, and the walk from method selection to a written report.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  JOB_WAIT,
  aiRequestCount,
  aiRequests,
  cardHeading,
  engineRequestsTo,
  leaveAndReopen,
  openStoredProject,
  primaryButton,
  projectTotal,
  reloadAndReopen,
  reloadMidJob,
  seededCard,
  seededProject,
  SEEDED_PID,
  startAfreshPastUnreadableJob,
  storedProject,
  storedProjectWhen,
} from './pages.mjs';

useBrowser();

const CONTEXT = { dataset_id: 'ds_imp', raw_dataset_id: 'ds_raw', survey_design: null, ai_mode: 'paid', database_id: 'nhanes', supplemented_dataset_id: null };
const DECISION = { seq: 4, at: '2025-06-01T08:00:00.000Z', cardType: 'results', stage: 'analyzed', source: 'user', choice: {}, rationale: '结果图表', chargedCny: null };
const ENGINE = { analysis: { seed: { runs: [{ run_id: 'run_glm', family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit', status: 'succeeded' }] } } };

function reportProject(data = {}) {
  const card = seededCard({
    id: 'card_c12', kind: 'report_gen', stage: 'analyzed', title: 'C12 报告生成', blocking: false, allowChat: true,
    data: { ...CONTEXT, run_ids: ['run_glm'], included_figures: ['run_glm_main_forest'], included_tables: ['run_glm_table'], theme: 'nature', interpretations: {}, parent_card_id: 'card_c11', title: '腰围研究', summary: '待生成 · 1 图 1 表', ...data },
  });
  return seededProject({ stage: 'analyzed', cards: [card], decisions: [DECISION] });
}
const reportCalls = (engine) => engineRequestsTo(engine, 'POST', `/projects/${SEEDED_PID}/report`);
const reportCard = async (page) => (await storedProject(page)).cards.find((c) => c.id === 'card_c12');

async function generate(page) {
  await primaryButton(page).click();
  await page.getByRole('button', { name: '再次点击确认生成' }).click();
}

test('C12 sends the settings and the whole decision log, lists the files and regenerates with the report id', async (t) => {
  const { page, engine } = await openStoredProject(t, reportProject(), { engine: ENGINE });
  await page.getByRole('button', { name: '600' }).click();
  await generate(page);
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor({ timeout: 15_000 });
  const [first] = await reportCalls(engine);
  assert.equal(first.body.dpi, 600);
  assert.equal(first.body.theme, 'nature');
  assert.deepEqual(first.body.decision_log, [DECISION]);
  assert.equal(first.body.narrative, null);
  assert.equal('report_id' in first.body, false);
  assert.deepEqual(first.body.formats, { docx: true, pdf: true, tables_bundle: true, tiff_bundle: false });

  const stored = await storedProject(page);
  assert.equal(stored.stage, 'reported');
  const card = stored.cards[0];
  assert.equal(card.data.version, 1);
  assert.equal(card.data.summary, '报告 v1 · docx / pdf / tables_bundle');
  const decision = stored.decisions.at(-1);
  assert.equal(decision.cardType, 'report_gen');
  assert.equal(decision.choice.decision_log_max_seq, 4);
  assert.equal(decision.rationale, '报告 v1 以 zh 生成，图像 600 dpi，主题 nature。');
  assert.equal(await page.locator('.files .li').count(), 3);

  await generate(page);
  await page.getByText('已生成 · report_version v2', { exact: false }).waitFor({ timeout: 15_000 });
  const [, second] = await reportCalls(engine);
  assert.equal(second.body.report_id, card.data.report.report_id);
});

test('C12 writes the two narrative sections once and reuses them after the report job failed', async (t) => {
  const { page, platform, engine } = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: { ...ENGINE, analysis: { ...ENGINE.analysis, report: { error: { code: 'render_failed', message: '排版失败' } } } },
  });
  await page.getByLabel('我知悉 AI 叙述段按实际用量计费且不退').check();
  await generate(page);
  await page.locator('.errbox', { hasText: '排版失败（render_failed）' }).waitFor(JOB_WAIT);
  const writers = aiRequests(platform, 'report_writer');
  assert.equal(writers.length, 2);
  const sections = writers.map((r) => JSON.parse(r.body.messages[1].content).section_id);
  assert.deepEqual(sections, ['abstract', 'discussion']);
  const input = JSON.parse(writers[0].body.messages[1].content);
  assert.deepEqual(input.decision_log_digest, [{ seq: 4, card_type: 'results', stage: 'analyzed', source: 'user', rationale: '结果图表' }]);
  assert.deepEqual(input.runs.map((r) => r.model_id), ['svy_logit']);
  const failed = await reportCard(page);
  assert.deepEqual(Object.keys(failed.data.narrative_pending), ['abstract', 'discussion']);
  assert.ok(failed.chargedCny > 0, 'the narrative is charged although the job failed');
  assert.equal(failed.data.error.code, 'render_failed');

  await engine.setScenario({ analysis: ENGINE.analysis });
  await page.locator('.errbox').getByRole('button', { name: '重试' }).click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor({ timeout: 15_000 });
  assert.equal(aiRequests(platform, 'report_writer').length, 2, 'no new narrative call');
  const [, retried] = await reportCalls(engine);
  assert.deepEqual(Object.keys(retried.body.narrative), ['abstract', 'discussion']);
  const done = await reportCard(page);
  assert.equal(done.data.narrative_pending, null);
  assert.equal(done.chargedCny, failed.chargedCny, 'the retry costs nothing more');
}, { timeout: 60_000 });

const NARRATIVE_TICK = '我知悉 AI 叙述段按实际用量计费且不退';
const sectionOf = (request) => JSON.parse(request.body.messages[1].content).section_id;
const sameAmount = (a, b) => Math.abs(a - b) < 1e-9;

test('C12 books each narrative section as it arrives and records their sum with the report', async (t) => {
  const writer = [{ content: '摘要正文', charge_cny: 0.1 }, { content: '讨论正文', charge_cny: 0.25 }];
  const { page } = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: ENGINE,
    platform: { chat: { byAgent: { report_writer: writer } } },
  });
  await page.getByLabel(NARRATIVE_TICK).check();
  await generate(page);
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  const project = await storedProject(page);
  const card = project.cards.find((c) => c.id === 'card_c12');
  const decision = project.decisions.at(-1);
  assert.ok(sameAmount(card.chargedCny, 0.35), `card ${card.chargedCny}`);
  assert.ok(sameAmount(project.chargedCny, 0.35), `project ${project.chargedCny}`);
  assert.ok(sameAmount(decision.chargedCny, 0.35), `decision ${decision.chargedCny}`);
  assert.ok(sameAmount(decision.choice.charged_cny, 0.35), `choice ${decision.choice.charged_cny}`);
  await waitFor(async () => (await projectTotal(page)) === '¥0.35', { what: 'the project total ¥0.35' });
}, { timeout: 60_000 });

test('C12 keeps a paid section when the other fails, and its retry asks for the tick and writes only the missing one', async (t) => {
  const writer = [
    { content: '摘要正文', charge_cny: 0.1 },
    { status: 502, body: { detail: { code: 'upstream_error', message: '上游模型失败' } } },
    { content: '讨论正文', charge_cny: 0.25 },
  ];
  const { page, platform, engine } = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: ENGINE,
    platform: { chat: { byAgent: { report_writer: writer } } },
  });
  await page.getByLabel(NARRATIVE_TICK).check();
  await generate(page);
  const errbox = page.locator('.errbox', { hasText: '上游模型失败（upstream_error）' });
  await errbox.waitFor(AI_WAIT);

  // The abstract was paid for: its text waits on the card and its charge is booked.
  const failed = await storedProjectWhen(page, (p) => p.cards[0].data.error !== null);
  assert.deepEqual(failed.cards[0].data.narrative_pending, { abstract: '摘要正文' });
  assert.ok(sameAmount(failed.cards[0].chargedCny, 0.1), `card ${failed.cards[0].chargedCny}`);
  assert.ok(sameAmount(failed.chargedCny, 0.1), `project ${failed.chargedCny}`);
  await waitFor(async () => (await projectTotal(page)) === '¥0.10', { what: 'the project total ¥0.10' });
  assert.equal((await reportCalls(engine)).length, 0);

  // The retry stays in the error box: shut, with its reason, until the tick is given.
  const retry = errbox.getByRole('button', { name: '重试' });
  assert.equal(await retry.isDisabled(), true);
  await errbox.getByText('重试会新发起付费的 AI 叙述段，请先勾选下方的计费确认').waitFor();
  await page.getByLabel(NARRATIVE_TICK).check();
  assert.equal(await retry.isDisabled(), false);
  await retry.click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);

  const writers = aiRequests(platform, 'report_writer');
  assert.deepEqual(writers.map(sectionOf), ['abstract', 'discussion', 'discussion']);
  const [sent] = await reportCalls(engine);
  assert.deepEqual(sent.body.narrative, { abstract: '摘要正文', discussion: '讨论正文' });
  const done = await storedProject(page);
  assert.equal(done.cards[0].data.narrative_pending, null);
  assert.ok(sameAmount(done.cards[0].chargedCny, 0.35), `card ${done.cards[0].chargedCny}`);
  assert.ok(sameAmount(done.decisions.at(-1).choice.charged_cny, 0.35), `decision ${done.decisions.at(-1).choice.charged_cny}`);
}, { timeout: 60_000 });

const WRITER = [{ content: '摘要正文', charge_cny: 0.1 }, { content: '讨论正文', charge_cny: 0.25 }];

test('C12 shown again while a narrative section is written waits for it: each section paid once, one report', async (t) => {
  const slow = [{ content: '摘要正文', charge_cny: 0.1, delayMs: 5000 }, WRITER[1]];
  const { page, platform, engine } = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: ENGINE,
    platform: { chat: { byAgent: { report_writer: slow } } },
  });
  await page.getByLabel(NARRATIVE_TICK).check();
  await generate(page);
  await aiRequestCount(platform, 'report_writer', 1);

  await leaveAndReopen(page, '腰围研究');
  await page.getByText('report_writer 正在写「摘要」…').waitFor();
  assert.equal(await page.getByLabel(NARRATIVE_TICK).isDisabled(), true);
  assert.equal(await primaryButton(page).textContent(), '生成中…');
  assert.equal(await primaryButton(page).isDisabled(), true);

  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  assert.deepEqual(aiRequests(platform, 'report_writer').map(sectionOf), ['abstract', 'discussion']);
  const [sent, ...more] = await reportCalls(engine);
  assert.deepEqual([sent.body.narrative, more], [{ abstract: '摘要正文', discussion: '讨论正文' }, []]);
  const project = await storedProject(page);
  assert.ok(sameAmount(project.cards[0].chargedCny, 0.35), `card ${project.cards[0].chargedCny}`);
  assert.ok(sameAmount(project.chargedCny, 0.35), `project ${project.chargedCny}`);
  assert.equal(project.decisions.filter((d) => d.cardType === 'report_gen').length, 1);
}, { timeout: 60_000 });

test('C12 reloaded while its report job runs follows that job: the sections paid once, one report, one decision', async (t) => {
  const app = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: { ...ENGINE, analysis: { ...ENGINE.analysis, report: { polls: 1 } } },
    platform: { chat: { byAgent: { report_writer: WRITER } } },
  });
  const { page, platform, engine } = app;
  await page.getByLabel(NARRATIVE_TICK).check();
  await reloadMidJob(app, '腰围研究', () => generate(page));
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);

  assert.deepEqual(aiRequests(platform, 'report_writer').map(sectionOf), ['abstract', 'discussion']);
  const reports = await reportCalls(engine);
  assert.equal(reports.length, 1);
  assert.deepEqual(reports[0].body.narrative, { abstract: '摘要正文', discussion: '讨论正文' });
  const project = await storedProject(page);
  const card = project.cards.find((c) => c.id === 'card_c12');
  assert.deepEqual([card.data.version, card.data.engine_job, card.data.narrative_pending], [1, null, null]);
  assert.deepEqual(card.data.narrative, reports[0].body.narrative);
  assert.deepEqual(project.decisions.map((d) => d.cardType), ['results', 'report_gen']);
  assert.ok(sameAmount(project.decisions.at(-1).chargedCny, 0.35), `decision ${project.decisions.at(-1).chargedCny}`);
  assert.ok(sameAmount(project.chargedCny, 0.35), `project ${project.chargedCny}`);
}, { timeout: 60_000 });

test('C12 whose report job the restarted engine no longer knows says so, and its retry writes the report with the sections already paid for', async (t) => {
  const app = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: ENGINE,
    platform: { chat: { byAgent: { report_writer: WRITER } } },
  });
  const { page } = app;
  await app.engine.setScenario({ jobs: { hold: true } });
  await page.getByLabel(NARRATIVE_TICK).check();
  await generate(page);
  const running = await storedProjectWhen(page, (p) => p.cards[0].data.engine_job?.job_id !== undefined, { timeoutMs: JOB_WAIT.timeout });
  assert.deepEqual(Object.keys(running.cards[0].data.narrative_pending), ['abstract', 'discussion']);

  // The app is closed while the job runs; the engine starts afresh and knows no job.
  await app.restartServices();
  await reloadAndReopen(page, '腰围研究');
  const errbox = page.locator('.errbox', { hasText: '本机引擎里已没有这个作业（引擎可能重启过），请重试（job_lost）' });
  await errbox.waitFor(JOB_WAIT);
  const lost = await reportCard(page);
  assert.deepEqual([lost.data.engine_job, lost.data.error.code, lost.data.report], [null, 'job_lost', undefined]);
  assert.deepEqual(lost.data.narrative_pending, running.cards[0].data.narrative_pending);
  assert.equal((await storedProject(page)).decisions.length, 1);

  await errbox.getByRole('button', { name: '重试' }).click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  assert.deepEqual(aiRequests(app.platform, 'report_writer'), [], 'no section is asked for again');
  const [sent, ...more] = await reportCalls(app.engine);
  assert.deepEqual(more, []);
  assert.deepEqual(sent.body.narrative, { abstract: '摘要正文', discussion: '讨论正文' });
  const done = await storedProject(page);
  assert.deepEqual(done.decisions.map((d) => d.cardType), ['results', 'report_gen']);
  assert.ok(sameAmount(done.cards[0].chargedCny, 0.35), `card ${done.cards[0].chargedCny}`);
  assert.ok(sameAmount(done.decisions.at(-1).choice.charged_cny, 0.35), `decision ${done.decisions.at(-1).choice.charged_cny}`);
}, { timeout: 60_000 });

test('C12 whose report job the engine can no longer read lets it go at the second retry, and the third writes the report anew with the sections paid once', async (t) => {
  const app = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: { ...ENGINE, analysis: { ...ENGINE.analysis, report: { polls: 1 } } },
    platform: { chat: { byAgent: { report_writer: WRITER } } },
  });
  const { page, platform } = app;
  await page.getByLabel(NARRATIVE_TICK).check();
  const { abandoned, firstStarts, starts } = await startAfreshPastUnreadableJob(app, {
    start: () => generate(page),
    retry: () => page.locator('.errbox').getByRole('button', { name: '重试' }).click(),
    startPath: `/projects/${SEEDED_PID}/report`,
  });
  assert.deepEqual([firstStarts.length, starts.length], [1, 2]);
  assert.deepEqual(starts.map((r) => r.body.narrative), [{ abstract: '摘要正文', discussion: '讨论正文' }, { abstract: '摘要正文', discussion: '讨论正文' }]);
  // The abandoned job made version 1 once it ended; the card records only the new one.
  assert.equal(abandoned.result.version, 1);
  await page.getByText('已生成 · report_version v2', { exact: false }).waitFor(JOB_WAIT);

  assert.deepEqual(aiRequests(platform, 'report_writer').map(sectionOf), ['abstract', 'discussion'], 'each section paid once');
  const project = await storedProject(page);
  const card = project.cards.find((c) => c.id === 'card_c12');
  assert.deepEqual([card.data.version, card.data.engine_job, card.data.narrative_pending], [2, null, null]);
  assert.deepEqual(project.decisions.map((d) => d.cardType), ['results', 'report_gen']);
  assert.ok(sameAmount(project.chargedCny, 0.35), `project ${project.chargedCny}`);
}, { timeout: 90_000 });

test('from method selection to a written report with the default stand-ins', async (t) => {
  const methods = seededCard({ id: 'card_c09', kind: 'method_select', stage: 'described', status: 'generating', title: 'C09 分析方法选择', data: { ...CONTEXT, dataset_id: '', mode: 'propose', extends_card_id: null, summary: '载入候选方法中' } });
  const { page } = await openStoredProject(t, seededProject({ stage: 'described', cards: [methods] }), {
    engine: { analysis: { seed: { datasets: [{ dataset_id: 'ds_imp', label: 'imputed' }] }, stepsPerRun: 2 } },
  });
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor();
  await page.getByLabel('我已核对家族 / 模型、列角色与划分；确认后本机开始运行。').check();
  await primaryButton(page).click();
  await primaryButton(page).click();
  await cardHeading(page).filter({ hasText: 'C11 结果图表' }).waitFor(JOB_WAIT);
  await page.getByRole('button', { name: '生成报告 → C12' }).click();
  await cardHeading(page).filter({ hasText: 'C12 报告生成' }).waitFor();
  await generate(page);
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor({ timeout: 15_000 });
  const project = await storedProject(page);
  assert.equal(project.stage, 'reported');
  assert.deepEqual(project.decisions.map((d) => d.cardType), ['method_select', 'run_progress', 'results', 'report_gen']);
  await waitFor(async () => (await page.locator('.files .li').count()) === 3);
}, { timeout: 90_000 });

test('C12 whose job poll failed keeps that job\'s settings: the form is locked with its reason, and the retry records what the job was started with', async (t) => {
  const { page, platform, engine } = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: ENGINE,
    platform: { chat: { byAgent: { report_writer: WRITER } } },
  });
  // The first status request of the report job gets no good answer; the job itself goes on at the engine.
  await page.route('**/local/jobs/*', (route) => route.fulfill({ status: 503, body: '' }), { times: 1 });
  await page.getByLabel(NARRATIVE_TICK).check();
  await generate(page);
  const errbox = page.locator('.errbox', { hasText: 'http_503' });
  await errbox.waitFor(JOB_WAIT);
  const kept = await reportCard(page);
  assert.ok(kept.data.engine_job?.job_id, 'the job is kept');

  // While the card holds the job its settings cannot change, and the card says why.
  await page.getByText('设置已锁定：引擎里仍有按这些设置开始的报告作业，重试会跟进它并照此记录。').waitFor();
  for (const control of [page.getByRole('button', { name: '600' }), page.getByLabel('AI 叙述段（摘要 / 讨论）')]) {
    assert.equal(await control.isDisabled(), true);
  }
  // Following the kept job pays for nothing: the generate button needs no tick for it either.
  assert.equal(await page.getByLabel(NARRATIVE_TICK).isChecked(), false);
  assert.equal(await primaryButton(page).isDisabled(), false);

  await errbox.getByRole('button', { name: '重试' }).click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  assert.equal((await reportCalls(engine)).length, 1, 'the retry followed the job');
  assert.equal(aiRequests(platform, 'report_writer').length, 2);
  const project = await storedProject(page);
  const decision = project.decisions.at(-1);
  assert.equal(decision.rationale, '报告 v1 以 zh 生成，图像 300 dpi，主题 nature。');
  assert.deepEqual(
    [decision.choice.dpi, decision.choice.narrative_ai, decision.choice.narrative_sections],
    [300, true, ['abstract', 'discussion']],
  );
  assert.ok(sameAmount(decision.chargedCny, 0.35), `decision ${decision.chargedCny}`);
  assert.ok(sameAmount(decision.choice.charged_cny, 0.35), `choice ${decision.choice.charged_cny}`);
  assert.ok(sameAmount(project.cards[0].chargedCny, 0.35), `card ${project.cards[0].chargedCny}`);
  // The job recorded, the settings are the user's again.
  assert.equal(await page.getByRole('button', { name: '600' }).isDisabled(), false);
}, { timeout: 60_000 });

test('C12 keeps a section that answered with an empty text as paid: the retry writes the report without asking for it again', async (t) => {
  const writer = [{ content: '', charge_cny: 0.1 }, { content: '讨论正文', charge_cny: 0.25 }];
  const { page, platform, engine } = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: { ...ENGINE, analysis: { ...ENGINE.analysis, report: { error: { code: 'render_failed', message: '排版失败' } } } },
    platform: { chat: { byAgent: { report_writer: writer } } },
  });
  await page.getByLabel(NARRATIVE_TICK).check();
  await generate(page);
  const errbox = page.locator('.errbox', { hasText: '排版失败（render_failed）' });
  await errbox.waitFor(JOB_WAIT);
  assert.deepEqual((await reportCard(page)).data.narrative_pending, { abstract: '', discussion: '讨论正文' });

  // Both sections are paid for: the retry costs nothing and needs no tick.
  const retry = errbox.getByRole('button', { name: '重试' });
  assert.equal(await retry.isDisabled(), false);
  await engine.setScenario({ analysis: ENGINE.analysis });
  await retry.click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  assert.deepEqual(aiRequests(platform, 'report_writer').map(sectionOf), ['abstract', 'discussion']);
  const [, retried] = await reportCalls(engine);
  assert.deepEqual(retried.body.narrative, { abstract: '', discussion: '讨论正文' });
  const project = await storedProject(page);
  const decision = project.decisions.at(-1);
  assert.deepEqual(decision.choice.narrative_sections, ['abstract', 'discussion']);
  assert.ok(sameAmount(decision.choice.charged_cny, 0.35), `choice ${decision.choice.charged_cny}`);
  assert.ok(sameAmount(project.cards[0].chargedCny, 0.35), `card ${project.cards[0].chargedCny}`);
}, { timeout: 60_000 });

test('C12 retry that would pay for a new section waits for a balance of 1.2 times the estimate, as the generate button does', async (t) => {
  // Two calls at the stand-in's price are estimated at ¥0.46; after the abstract's ¥0.50 the balance of ¥0.90 falls to ¥0.40.
  const writer = [
    { content: '摘要正文', charge_cny: 0.5 },
    { status: 502, body: { detail: { code: 'upstream_error', message: '上游模型失败' } } },
  ];
  const { page, platform } = await openStoredProject(t, reportProject({ narrative_ai: true }), {
    engine: ENGINE,
    platform: { balance: { amount: 0.9, currency: 'CNY', plan: 'standard' }, chat: { byAgent: { report_writer: writer } } },
  });
  await page.getByLabel(NARRATIVE_TICK).check();
  await generate(page);
  const errbox = page.locator('.errbox', { hasText: '上游模型失败（upstream_error）' });
  await errbox.waitFor(AI_WAIT);
  await page.getByText('余额 ¥0.40 < 预估 ¥0.46 × 1.2，充值后继续，或关闭「AI 叙述段」免费生成。').waitFor();

  await page.getByLabel(NARRATIVE_TICK).check();
  const retry = errbox.getByRole('button', { name: '重试' });
  await errbox.getByText('余额不足以新发起付费的 AI 叙述段，请先充值').waitFor();
  assert.deepEqual([await retry.isDisabled(), await primaryButton(page).isDisabled()], [true, true]);
  assert.equal(aiRequests(platform, 'report_writer').length, 2);
}, { timeout: 60_000 });

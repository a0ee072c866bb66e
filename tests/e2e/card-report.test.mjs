// The report card (C12) against the stand-in engine and platform: the report
// job with the whole decision log, the AI narrative written once and reused
// after a failed job, and the walk from method selection to a written report.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  JOB_WAIT,
  aiRequests,
  cardHeading,
  engineRequestsTo,
  openStoredProject,
  primaryButton,
  seededCard,
  seededProject,
  SEEDED_PID,
  storedProject,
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

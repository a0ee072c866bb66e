// The descriptive statistics card (C08) against the stand-in engine and
// platform: the weighted run by the default grouping, tabs and figure
// choices, regrouping, 稍后 and reopening, the AI reading, confirming into
// C09, a run that fails, and saving a figure from inside the desktop shell.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  aiRequestCount,
  aiRequests,
  cardHeading,
  confirmTwice,
  engineRequestCount,
  engineRequestsTo,
  engineWithDataset,
  footerTick,
  leaveAndReopen,
  openStoredProject,
  primaryButton,
  reloadMidJob,
  seededCard,
  seededProject,
  SEEDED_PID as PID,
  shellCommands,
  startAfreshPastUnreadableJob,
  startEntry,
  storedProject,
  surveyContext,
  SURVEY_DESIGN as DESIGN,
} from './pages.mjs';

useBrowser();

const DESCRIBE = `/projects/${PID}/describe`;
const CONTEXT = surveyContext('ds_imp_e2e');
const ENGINE = (projects) => engineWithDataset({ dataset_id: 'ds_imp_e2e', kind: 'imputed' }, projects);

function describeProject(data = {}) {
  return seededProject({
    stage: 'imputed',
    cards: [
      seededCard({
        id: 'card_dsc00001',
        kind: 'describe',
        stage: 'imputed',
        status: 'generating',
        blocking: false,
        allowChat: true,
        title: 'C08 描述统计全景',
        data: { ...CONTEXT, ...data },
      }),
    ],
  });
}

const tab = (page, name) => page.locator('.steptab', { hasText: name });
const table1 = (page) => page.getByTestId('table1');
const describeCard = async (page) => (await storedProject(page)).cards[0];

test('C08 runs weighted by the default grouping, keeps three figures and every table, and confirms into C09', async (t) => {
  const { page, engine } = await openStoredProject(t, describeProject(), { engine: ENGINE() });
  await table1(page).waitFor(AI_WAIT);
  const [run] = await engineRequestsTo(engine, 'POST', DESCRIBE);
  assert.deepEqual(run.body, { dataset_id: 'ds_imp_e2e', group_by: 'chd', weighted: true, survey_design: DESIGN });
  assert.deepEqual(await page.locator('.describe-tags .tagm').allTextContents(), [
    'GROUP_BY · chd',
    'weighted · wtmec2yr/sdmvpsu/sdmvstra（锁定）',
    'variance · taylor',
  ]);
  assert.deepEqual(await table1(page).locator('th').allTextContents(), ['变量', '水平', '总体', '否', '是', 'p / 注']);
  assert.deepEqual(await page.locator('.steptab').allTextContents(), ['Table 1', '分布5', '相关', '缺失0', '警告1']);

  await tab(page, '分布').click();
  assert.deepEqual(await page.locator('.fig.on .cap').allTextContents(), ['年龄分布', 'BMI 分布', '腰围分布']);
  const thumbnail = page.locator('.fig img').first();
  await waitFor(() => thumbnail.evaluate((img) => img.complete && img.naturalWidth === 240), { what: 'the first thumbnail' });
  await page.locator('.fig', { hasText: '性别构成' }).locator('input').check();
  await tab(page, '缺失').click();
  await page.getByText('当前版本无缺失（引擎报告的 10 列缺失率均为 0）。').waitFor();

  await confirmTwice(page, '再点一次确认');
  await cardHeading(page).filter({ hasText: 'C09 方法选择' }).waitFor();

  const project = await storedProject(page);
  assert.equal(project.stage, 'described');
  const [describe, methods] = project.cards;
  const figureIds = describe.data.result.figures.map((figure) => figure.artifact_id);
  const tableIds = describe.data.result.tables.map((table) => table.artifact_id);
  assert.deepEqual(describe.data.selected_figures, [...figureIds.slice(0, 3), figureIds[3]]);
  assert.deepEqual(describe.data.selected_tables, tableIds);
  assert.deepEqual(project.decisions[0].choice.selected_figures, describe.data.selected_figures);
  assert.equal(project.decisions[0].rationale, '描述统计按 chd 分组，采用抽样权重（Taylor 线性化）。');
  assert.equal(methods.kind, 'method_select');
  assert.equal(methods.title, 'C09 方法选择');
  assert.deepEqual(
    [methods.data.dataset_id, methods.data.group_by, methods.data.weighted, methods.data.describe_card_id],
    ['ds_imp_e2e', 'chd', true, describe.id],
  );
  assert.deepEqual(methods.data.digest, describe.data.result.digest);
  // The method selection card takes over with the described dataset.
  const [candidates] = await engineRequestCount(engine, 'POST', `/projects/${PID}/methods/candidates`);
  assert.deepEqual(candidates.body, { dataset_id: 'ds_imp_e2e' });
});

test('C08 regroups without grouping from the picker, and the free re-run stays ungrouped', async (t) => {
  const { page, engine } = await openStoredProject(t, describeProject(), { engine: ENGINE() });
  await table1(page).waitFor(AI_WAIT);
  await page.getByRole('button', { name: '改分组变量' }).click();
  const picker = page.getByTestId('group-picker');
  assert.deepEqual(await picker.locator('option').allTextContents(), ['不分组', 'sex · 2 水平', 'smoker · 3 水平', 'chd ★ · 2 水平']);
  await picker.locator('select').selectOption('');
  await picker.getByRole('button', { name: '重跑' }).click();
  await page.locator('.describe-tags .tagm', { hasText: 'GROUP_BY · 不分组' }).waitFor(AI_WAIT);
  assert.deepEqual(await table1(page).locator('th').allTextContents(), ['变量', '水平', '总体', 'p / 注']);
  await page.getByRole('button', { name: '重跑（免费）' }).click();
  const runs = await engineRequestCount(engine, 'POST', DESCRIBE, 3);
  assert.deepEqual(runs.map((r) => r.body.group_by), ['chd', null, null]);
});

test('C08 put aside with 稍后 is reopened from the stage with its result, and no run starts', async (t) => {
  const { page, engine } = await openStoredProject(t, describeProject(), { engine: ENGINE() });
  await table1(page).waitFor(AI_WAIT);
  const before = (await describeCard(page)).data.result_job_id;
  await page.getByRole('button', { name: '稍后' }).click();
  await startEntry(page, '重开描述统计');
  await table1(page).waitFor();
  const card = await describeCard(page);
  assert.deepEqual([card.status, card.data.deferred, card.data.result_job_id], ['awaiting_user', false, before]);
  assert.equal((await storedProject(page)).stage, 'imputed');
  // Reopening started nothing: the next run is the one the user asks for, and it is the second.
  const rerunAt = Date.now();
  await page.getByRole('button', { name: '重跑（免费）' }).click();
  await waitFor(async () => (await describeCard(page)).data.result_job_id !== before, { timeoutMs: AI_WAIT.timeout, what: 'the result of the re-run' });
  const runs = await engineRequestsTo(engine, 'POST', DESCRIBE);
  assert.equal(runs.length, 2);
  assert.ok(runs[1].at >= rerunAt, 'the second run is the re-run');
});

test('C08 reads the result with the AI from aggregates; confirming waits for it, and a reading that comes after a re-run is kept as a reading of the earlier result', async (t) => {
  const { page, platform } = await openStoredProject(t, describeProject(), {
    engine: ENGINE(),
    platform: { chat: { agentReplies: true } },
  });
  await table1(page).waitFor(AI_WAIT);
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  await page.getByTestId('describe-interpretation').waitFor(AI_WAIT);
  const [asked] = await aiRequestCount(platform, 'result_interpreter', 1);
  const user = asked.body.messages[1].content.split('\n');
  assert.equal(user[0], '分组变量：chd · 加权（taylor） · 组别 否 / 是');
  assert.equal(user[4], '- age：总体 47.9 (16.8)；否 46.8 (16.5)；是 64.1 (11.2)；<0.001');
  // Aggregates only: the grouping, Table 1 rows, correlations, missing rates and warnings.
  const kinds = /^(分组变量：|Table 1（|- |相关（pearson）top：|缺失率：|警告：|$)/;
  assert.deepEqual(user.filter((line) => !kinds.test(line)), []);
  const charged = (await describeCard(page)).chargedCny;
  assert.ok(charged > 0);

  // A slow second reading, overtaken by a re-run.
  await page.getByRole('button', { name: '重跑（免费）' }).click();
  await page.getByRole('button', { name: 'AI 解读', exact: true }).waitFor(AI_WAIT);
  await platform.setScenario({ chat: { byAgent: { result_interpreter: [{ content: '{"headline_zh":"迟到的解读"}', charge_cny: 0.05, delayMs: 6000 }] } } });
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  // While the AI reads, the card cannot be confirmed, so no confirmed card ever takes a late reading.
  await footerTick(page).check();
  assert.equal(await primaryButton(page).isDisabled(), true);
  await page.getByRole('button', { name: '重跑（免费）' }).click();
  await waitFor(async () => (await describeCard(page)).chargedCny > charged + 0.04, { timeoutMs: AI_WAIT.timeout, what: 'the late reading charged' });
  // The paid reading is kept, marked as a reading of an earlier result.
  const reading = page.getByTestId('describe-interpretation');
  await reading.filter({ hasText: '迟到的解读' }).waitFor();
  assert.equal(await reading.locator('.tagm', { hasText: '基于上一次结果' }).count(), 1);
  const card = await describeCard(page);
  assert.equal(card.data.ai_interpretation.headline_zh, '迟到的解读');
  assert.notEqual(card.data.ai_interpretation.result_job_id, card.data.result_job_id);
});

test('C08 shown again while its AI reading runs waits for it: the button stays disabled, one call is made and paid, and the reading shows', async (t) => {
  const { page, platform } = await openStoredProject(t, describeProject(), {
    engine: ENGINE(),
    platform: { chat: { byAgent: { result_interpreter: [{ content: '{"headline_zh":"慢到的解读"}', charge_cny: 0.07, delayMs: 5000 }] } } },
  });
  await table1(page).waitFor(AI_WAIT);
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  await aiRequestCount(platform, 'result_interpreter', 1);

  await leaveAndReopen(page, '腰围研究');
  await table1(page).waitFor(AI_WAIT);
  assert.equal(await page.getByRole('button', { name: 'AI 解读中…' }).isDisabled(), true);
  await footerTick(page).check();
  assert.equal(await primaryButton(page).isDisabled(), true, 'no confirming while the reading runs');

  await page.getByTestId('describe-interpretation').filter({ hasText: '慢到的解读' }).waitFor(AI_WAIT);
  assert.equal(aiRequests(platform, 'result_interpreter').length, 1);
  const project = await storedProject(page);
  assert.equal(project.cards[0].data.ai_interpretation.headline_zh, '慢到的解读');
  assert.deepEqual([project.cards[0].chargedCny, project.chargedCny], [0.07, 0.07]);
  assert.equal(await primaryButton(page).isDisabled(), false);
});

test('C08 keeps a paid reading through a free re-run, says it reads the earlier result, and does not record it for the new one', async (t) => {
  const { page } = await openStoredProject(t, describeProject(), {
    engine: ENGINE(),
    platform: { chat: { agentReplies: true } },
  });
  await table1(page).waitFor(AI_WAIT);
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  const reading = page.getByTestId('describe-interpretation');
  await reading.waitFor(AI_WAIT);
  // The reply's clauses end in "。"; joined, each keeps one mark, and the last its own.
  assert.equal(
    await reading.locator('div', { hasText: '局限' }).textContent(),
    '局限：横断面数据只能说明关联，不能说明因果；已按抽样设计加权，方差经 Taylor 线性化。',
  );
  assert.equal(await reading.getByText('基于上一次结果').count(), 0);
  const read = (await describeCard(page)).data;

  await page.getByRole('button', { name: '重跑（免费）' }).click();
  await waitFor(async () => (await describeCard(page)).data.result_job_id !== read.result_job_id, { timeoutMs: AI_WAIT.timeout, what: 'the re-run stored' });
  await reading.getByText('基于上一次结果').waitFor();
  assert.deepEqual((await describeCard(page)).data.ai_interpretation, read.ai_interpretation);

  await confirmTwice(page, '再点一次确认');
  await cardHeading(page).filter({ hasText: 'C09 方法选择' }).waitFor();
  const project = await storedProject(page);
  assert.equal(project.decisions[0].choice.ai_interpreted, false);
  assert.deepEqual(project.cards[0].data.ai_interpretation, read.ai_interpretation);
});

test('C08 reloaded during its first run follows that run: one run request, one stored result', async (t) => {
  const app = await openStoredProject(t, describeProject(), { engine: { ...ENGINE({ ops: { describe: { polls: 1 } } }), jobs: { hold: true } } });
  const { page, engine } = app;
  const jobId = await reloadMidJob(app, '腰围研究');
  await table1(page).waitFor(AI_WAIT);
  const runs = await engineRequestsTo(engine, 'POST', DESCRIBE);
  assert.equal(runs.length, 1);
  const card = await describeCard(page);
  assert.deepEqual([card.status, card.data.result_job_id, card.data.group_by, card.data.engine_job], ['awaiting_user', jobId, 'chd', null]);
  assert.equal(card.data.selected_figures.length, 3);
});

test('C08 whose run the engine can no longer read lets it go at the second retry, and the third runs anew; the late run is never stored', async (t) => {
  const app = await openStoredProject(t, describeProject(), { engine: { ...ENGINE({ ops: { describe: { polls: 1 } } }), jobs: { hold: true } } });
  const { page } = app;
  const retry = () => page.locator('.errbox').getByRole('button', { name: '重试' }).click();
  const { abandoned, firstStarts, starts } = await startAfreshPastUnreadableJob(app, { start: async () => {}, retry, startPath: DESCRIBE });
  assert.deepEqual([firstStarts.length, starts.length], [1, 2]);
  await table1(page).waitFor(AI_WAIT);
  const card = await describeCard(page);
  assert.equal(card.data.engine_job, null);
  assert.ok(card.data.result_job_id.startsWith('job_'));
  assert.notEqual(card.data.result_job_id, abandoned.job_id);
});

test('C08 with a failed run shows the job error and retries with the same grouping', async (t) => {
  const { page, engine } = await openStoredProject(t, describeProject(), {
    engine: ENGINE({ ops: { describe: { polls: 1, error: { code: 'describe_failed', message: '描述统计失败' } } } }),
  });
  await page.locator('.errbox', { hasText: '描述统计失败（describe_failed）' }).waitFor(AI_WAIT);
  assert.equal((await describeCard(page)).status, 'awaiting_user');
  await engine.setScenario(ENGINE());
  await page.locator('.errbox').getByRole('button', { name: '重试' }).click();
  await table1(page).waitFor(AI_WAIT);
  const runs = await engineRequestsTo(engine, 'POST', DESCRIBE);
  assert.deepEqual(runs.map((r) => r.body.group_by), ['chd', 'chd']);
});

test('C08 inside the desktop shell saves a table and asks the shell to show a full-size figure, opening no window', async (t) => {
  const { page, engine, context } = await openStoredProject(t, describeProject(), { engine: ENGINE(), shell: true });
  await table1(page).waitFor(AI_WAIT);
  const [table] = (await describeCard(page)).data.result.tables;
  const saved = page.waitForEvent('download');
  await page.locator('.ck a', { hasText: '下载' }).first().click();
  assert.equal((await saved).suggestedFilename(), `${table.name}.csv`);
  const fullFiles = async () =>
    (await engineRequestsTo(engine, 'GET', `/projects/${PID}/artifacts/${table.artifact_id}`)).filter((request) => request.url.includes('variant=full'));
  // Fetched once by the page itself, with the shell's boot token, from the page's origin.
  const [fetched, ...more] = await fullFiles();
  assert.deepEqual([fetched.url, more], [`/local/projects/${PID}/artifacts/${table.artifact_id}?variant=full`, []]);
  assert.equal(fetched.headers['x-boot-token'], engine.token);
  assert.equal(fetched.headers.origin, new URL(page.url()).origin);

  await tab(page, '分布').click();
  const [age] = (await describeCard(page)).data.result.figures;
  await page.locator('.fig a.th').first().click();
  const asked = await waitFor(async () => ((await shellCommands(page)).length > 0 ? shellCommands(page) : undefined), { what: 'a shell command' });
  const address = `http://127.0.0.1:${engine.port}/local/projects/${PID}/artifacts/${age.artifact_id}?variant=full&boot_token=${engine.token}`;
  assert.deepEqual(asked, [['open_figure', { url: address, title: age.caption_zh }]]);
  const figureFetches = await engineRequestsTo(engine, 'GET', `/projects/${PID}/artifacts/${age.artifact_id}`);
  assert.deepEqual(figureFetches.filter((request) => request.url.includes('variant=full')), [], 'the page fetches no figure');
  assert.equal(context.pages().length, 1);
  // The desktop's word on the saved table is told once.
  const where = `/home/lin/Downloads/${table.name}.csv`;
  await page.evaluate((path) => window.dispatchEvent(new CustomEvent('corvanta:download', { detail: { ok: true, path } })), where);
  await page.locator('.toast', { hasText: '已保存到' }).waitFor();
  const toasts = await page.locator('.toast').evaluateAll((shown) => shown.map((toast) => toast.firstChild?.textContent));
  assert.deepEqual(toasts, [`已保存到 ${where}`]);
});

// The import check card (C05) against the stand-in platform and engine: the
// engine pull from the card itself, what the checks allow, and acceptance,
// which records the decision, moves the project to `imported` and opens the
// paid-analysis confirmation (C13).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { STORED_USER, screenshot, useBrowser } from './harness.mjs';
import {
  cardHeading,
  openStoredProject,
  reloadMidJob,
  SEEDED_PID,
  seededCard,
  seededProject,
  startAfreshPastUnreadableJob,
  storedProject,
  storedProjectWhen,
} from './pages.mjs';

useBrowser();

const DATASET = 'ds_e2e_5';
const SHA = 'ab'.repeat(32);
const SLOW = { timeout: 15_000 };

const RESULT = {
  dataset_id: 'ds_raw_e2e',
  package_id: 'pkg_e2e',
  database_id: 'nhanes',
  checks: [
    { name: 'checksum', status: 'pass', detail: 'sha256 ok' },
    { name: 'identifier_scan', status: 'warn', detail: '疑似标识列：seqn' },
  ],
  profile_summary: {
    n_rows: 1200,
    n_cols: 15,
    columns: Array.from({ length: 15 }, (_, i) => ({ name: `col_${i}`, dtype: 'float64', n_missing: i, n_unique: 100 + i })),
  },
  shape: 'wide',
  leakage_flags: ['chd_date'],
  upstream_transforms: [{ label: '去标识', detail: '移除姓名', source: 'platform' }],
  survey_design: { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' },
  disclosures: ['export_policy: tier=open'],
};

function importCheckProject(data) {
  return seededProject({
    stage: 'dataset_ready',
    cards: [
      seededCard({ id: 'card_c04', kind: 'download_location', stage: 'dataset_quoted', status: 'superseded', title: 'C04 交付包下载', data: { dataset_id: DATASET } }),
      seededCard({
        id: 'card_c05',
        kind: 'import_check',
        stage: 'dataset_ready',
        title: 'C05 导入校验',
        data: { dataset_id: DATASET, platform_dataset_id: DATASET, package_sha256: SHA, size_bytes: 5000, ...data },
      }),
    ],
  });
}

async function openCheck(t, data, options = {}) {
  const app = await openStoredProject(t, importCheckProject(data), options);
  await cardHeading(app.page).filter({ hasText: 'C05 导入校验' }).waitFor();
  return app;
}

const stored = storedProject;
const acceptButton = (page) => page.locator('.dfoot').getByRole('button', { name: '接受并继续' });
const tick = (page) => page.locator('.dfoot input[type="checkbox"]');

test('without a hash the card asks the engine to pull with the token and an empty hash, and stores the import', async (t) => {
  const { page, engine } = await openCheck(
    t,
    { package_sha256: '', platform_dataset_id: '' },
    { platform: { delivery: { datasets: { [DATASET]: {} } } }, engine: { delivery: { polls: 1 } } },
  );
  assert.equal(await page.getByText('package_sha256').count(), 0);
  await page.locator('.dfoot').getByRole('button', { name: '导入到本机引擎' }).click();
  await page.getByText(/^CHECKS\[\] · \d+ pass/).waitFor(SLOW);
  const posts = (await engine.requests()).filter((r) => r.method === 'POST' && r.url.endsWith('/package'));
  assert.deepEqual(
    posts.map((r) => r.body),
    [
      {
        download_url: `https://platform.quillmoor.top/api/research/datasets/${DATASET}/download/content`,
        bearer_token: STORED_USER.token,
        package_sha256: '',
      },
    ],
  );
  const c05 = (await stored(page)).cards[1];
  assert.equal(c05.status, 'awaiting_user');
  assert.equal(c05.data.platform_dataset_id, DATASET);
  assert.equal(c05.data.import_result.profile_summary.n_rows, 5120);
  assert.equal(c05.data.dataset_id, c05.data.import_result.dataset_id);
  assert.match(c05.data.import_job_id, /^job_/);
  // The profile marks what the cleaning then mends: smoker's refusal codes
  // (two of its five values), the implausible BMIs, the zero weights.
  const marked = await page.getByTestId('profile-table').locator('tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)).filter((cells) => cells[6] !== '').map((cells) => [cells[0], cells[3], cells[6]]),
  );
  assert.deepEqual(marked, [['bmi', '1,874', 'gt_max'], ['smoker', '5', '哨兵 2 种'], ['wtmec2yr', '4,980', 'zero_weight']]);
});

test('reloaded while the engine imports, the card follows that import: one pull, its result stored once', async (t) => {
  const app = await openCheck(t, { package_sha256: '' }, { platform: { delivery: { datasets: { [DATASET]: {} } } }, engine: { delivery: { polls: 1 } } });
  const { page, engine } = app;
  const jobId = await reloadMidJob(app, '腰围研究', () => page.locator('.dfoot').getByRole('button', { name: '导入到本机引擎' }).click());
  await page.getByText(/^CHECKS\[\] · \d+ pass/).waitFor(SLOW);
  const pulls = (await engine.requests()).filter((r) => r.method === 'POST' && r.url.endsWith('/package'));
  assert.equal(pulls.length, 1);
  const project = await stored(page);
  const c05 = project.cards[1];
  assert.deepEqual([c05.data.import_job_id, c05.data.engine_job, c05.data.platform_dataset_id], [jobId, null, DATASET]);
  assert.match(c05.data.dataset_id, /^ds_/);
  assert.equal(project.messages.filter((m) => m.text.startsWith('交付包已导入本机引擎：')).length, 1);
});

test('an import the engine can no longer read is let go at the second retry, and the third imports anew; the late import is never stored', async (t) => {
  const app = await openCheck(t, { package_sha256: '' }, { platform: { delivery: { datasets: { [DATASET]: {} } } }, engine: { delivery: { polls: 1 } } });
  const { page } = app;
  const { abandoned, firstStarts, starts } = await startAfreshPastUnreadableJob(app, {
    start: () => page.locator('.dfoot').getByRole('button', { name: '导入到本机引擎' }).click(),
    retry: () => page.locator('.errbox').getByRole('button', { name: '重试' }).click(),
    startPath: `/projects/${SEEDED_PID}/package`,
  });
  assert.deepEqual([firstStarts.length, starts.length], [1, 2]);
  await page.getByText(/^CHECKS\[\] · \d+ pass/).waitFor(SLOW);
  const project = await stored(page);
  const c05 = project.cards[1];
  assert.equal(c05.data.engine_job, null);
  assert.match(c05.data.import_job_id, /^job_/);
  assert.notEqual(c05.data.import_job_id, abandoned.job_id);
  assert.match(c05.data.dataset_id, /^ds_/);
  assert.notEqual(c05.data.dataset_id, abandoned.result.dataset_id);
  assert.equal(project.messages.filter((m) => m.text.startsWith('交付包已导入本机引擎：')).length, 1);
});

test('a failed check blocks acceptance', async (t) => {
  const failing = { ...RESULT, checks: [...RESULT.checks, { name: 'row_count', status: 'fail', detail: '行数不符' }] };
  const { page } = await openCheck(t, { dataset_id: failing.dataset_id, import_result: failing });
  await page.getByText('有 1 项校验失败，不能接受').waitFor();
  await tick(page).check();
  assert.equal(await acceptButton(page).isDisabled(), true);
  assert.equal((await stored(page)).decisions.length, 0);
});

test('accepting records the decision, moves to imported and opens the paid-analysis confirmation', async (t) => {
  const { page } = await openCheck(t, { dataset_id: RESULT.dataset_id, import_result: RESULT });
  await page.getByText('PROFILE_SUMMARY · n_rows 1,200 · 15 列 · shape=wide（宽表） · leakage_flags 1').waitFor();
  await page.getByRole('button', { name: '其余 3 列' }).waitFor();
  await screenshot(page, 'card-importCheck-imported');
  assert.equal(await acceptButton(page).isDisabled(), true);
  await tick(page).check();
  await acceptButton(page).click();
  const project = await storedProjectWhen(page, (p) => p.stage === 'imported');
  const [c04, c05, c13] = project.cards;
  assert.equal(c04.status, 'superseded');
  assert.deepEqual([c05.status, c05.stage], ['confirmed', 'imported']);
  assert.deepEqual(c05.data.accepted_warnings, ['identifier_scan']);
  assert.equal(c05.data.summary, '已接受 · 1,200 行 × 15 列 · 宽表');
  assert.equal(project.decisions.length, 1);
  assert.deepEqual(project.decisions[0].choice, {
    source_kind: 'package',
    dataset_id: 'ds_raw_e2e',
    package_id: 'pkg_e2e',
    database_id: 'nhanes',
    package_sha256: SHA,
    n_rows: 1200,
    n_cols: 15,
    shape: 'wide',
    leakage_flags: ['chd_date'],
    survey_design: { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' },
    accepted_warnings: ['identifier_scan'],
    disclosures_acknowledged: true,
    upstream_transforms: ['去标识'],
    compliance_tier: 'open',
  });
  assert.equal(project.decisions[0].rationale, '导入校验通过（1,200 行 × 15 列）；上游已知转换：去标识；补充来源：无。');
  assert.deepEqual([c13.kind, c13.status, c13.title], ['billing', 'awaiting_user', 'C13 付费确认']);
  assert.equal(c13.data.dataset_id, 'ds_raw_e2e');
  assert.equal(c13.data.raw_dataset_id, 'ds_raw_e2e');
  assert.equal(c13.data.ai_mode, 'rules');
  assert.ok(project.messages.some((m) => m.text === '导入校验已接受，阶段 dataset_ready → imported；进入 C13 付费确认。'));
  // The paid-analysis confirmation is the card on show now.
  await cardHeading(page).filter({ hasText: 'C13 付费确认' }).waitFor();
});

test('a failed import shows the engine error as given, without a restart hint', async (t) => {
  const { page } = await openCheck(t, {}, { engine: { delivery: { pull: { reply: { status: 503, body: {} } } } } });
  await page.locator('.dfoot').getByRole('button', { name: '导入到本机引擎' }).click();
  const failed = page.locator('.errbox', { hasText: '导入失败：' });
  await failed.waitFor(SLOW);
  assert.equal(await failed.locator('.grow').textContent(), '导入失败：本机引擎请求失败（HTTP 503）（http_503）');
});

for (const [what, platform, shown] of [
  ['has expired (410)', { delivery: { datasets: { [DATASET]: {} }, content: [{ status: 410, body: { detail: { code: 'artifact_expired', message: '交付包已过期' } } }] } }, '导入失败：交付包已过期（artifact_expired）'],
  ['is no longer known (404)', {}, '导入失败：数据集不存在（dataset_not_found）'],
]) {
  test(`an import whose package ${what} at the platform leads back to C03 instead of retrying for good`, async (t) => {
    const { page, engine } = await openCheck(t, {}, { platform, engine: { delivery: { polls: 1 } } });
    await page.locator('.dfoot').getByRole('button', { name: '导入到本机引擎' }).click();
    const failed = page.locator('.errbox', { hasText: '导入失败：' });
    await failed.waitFor(SLOW);
    assert.equal(await failed.locator('.grow').textContent(), shown);
    const [pull] = (await engine.requests()).filter((r) => r.method === 'POST' && r.url.endsWith('/package'));
    assert.equal(pull.body.package_sha256, SHA);

    const back = page.getByTestId('import-requote');
    await back.getByRole('button', { name: '回 C03 重新报价' }).click();
    await back.getByRole('button', { name: '再点一次确认（4 秒内）' }).click();
    const project = await storedProjectWhen(page, (p) => p.stage === 'routed');
    assert.deepEqual(project.cards.map((c) => [c.kind, c.status]), [
      ['download_location', 'superseded'],
      ['import_check', 'superseded'],
    ]);
    await page.locator('.entry', { hasText: '取数规格' }).waitFor();
  });
}

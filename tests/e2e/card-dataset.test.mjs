// The dataset request card (C03) against the stand-in platform: the
// template catalogue becomes forms, quotes carry the cohort driver first and a
// fresh key each, submits of one quote share one key, the countdown reads the
// platform's zone-less expiry as UTC, the balance gate, reuse, and the panel
// for every refusal code.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { platformRequests, useBrowser, waitFor } from './harness.mjs';
import { cardHeading, openStoredProject, seededCard, seededProject, startEntry, storedProject } from './pages.mjs';

useBrowser();

const QUOTE_PATH = '/research/datasets/quote';
const SUBMIT_PATH = '/research/datasets';
const DRIVER = 'nhanes.demo_core';
const LABS = 'nhanes.labs_panel';
const EXAM = 'nhanes.exam_body';

const project = seededProject({
  stage: 'routed',
  cards: [
    seededCard({
      id: 'card_c02',
      kind: 'db_candidates',
      stage: 'routed',
      status: 'confirmed',
      title: 'C02 数据库候选',
      data: { database_id: 'nhanes', summary: '已选 nhanes' },
    }),
  ],
});

/** Opens the project after its confirmed candidates card and starts C03 from the stage host. */
async function openSpec(t, platform = {}) {
  const app = await openStoredProject(t, project, { platform });
  await startEntry(app.page, '取数规格');
  await cardHeading(app.page).filter({ hasText: 'C03 数据集规格' }).waitFor();
  await app.page.locator(`option[value="${DRIVER}"]`).waitFor({ state: 'attached' });
  return app;
}

const button = (page, name) => page.getByRole('button', { name, exact: true });
const field = (page, name) => page.locator(`[data-param="${name}"]`);
const quoteBodies = (platform) => platform.requestsTo('POST', QUOTE_PATH).map((r) => r.body);
const submitBodies = (platform) => platform.requestsTo('POST', SUBMIT_PATH).map((r) => r.body);
const templateIds = (body) => body.templates.map((item) => item.template_id);

async function quoteNow(page, platform, name = '获取报价') {
  const before = quoteBodies(platform).length;
  await button(page, name).click();
  await platformRequests(platform, 'POST', QUOTE_PATH, before + 1);
  await waitFor(async () => !(await page.getByText('正在报价…').isVisible()), { what: 'the quote to end' });
}

async function specCard(page) {
  return (await storedProject(page)).cards.find((card) => card.kind === 'dataset_spec');
}

test('the schema becomes a form and a validation error blocks quoting', async (t) => {
  const { page, platform } = await openSpec(t);
  await assert.doesNotReject(field(page, 'cycles').getByRole('button', { name: '2015-2016 ✓' }).waitFor());
  assert.equal(await field(page, 'age_min').getByLabel('age_min').inputValue(), '20');
  await field(page, 'cycles').getByRole('button', { name: '2015-2016 ✓' }).click();
  await field(page, 'cycles').getByRole('button', { name: '2017-2018 ✓' }).click();
  assert.equal(await field(page, 'cycles').getByRole('alert').textContent(), '参数 cycles 至少要选一项');
  assert.equal(await button(page, '获取报价').isDisabled(), true);
  await field(page, 'cycles').getByRole('button', { name: '2013-2014' }).press('Enter');
  await field(page, 'age_min').getByLabel('age_min').fill('90');
  assert.equal(await field(page, 'age_min').getByRole('alert').textContent(), '参数 age_min 不能大于 85');
  assert.equal(await button(page, '获取报价').isDisabled(), true);
  await field(page, 'age_min').getByLabel('age_min').fill('30');
  await quoteNow(page, platform);
  assert.deepEqual(quoteBodies(platform)[0].templates, [
    { template_id: DRIVER, params: { cycles: ['2013-2014'], age_min: 30, age_max: 80, include_weights: true } },
  ]);
});

test('quotes list the driver first with a fresh key each; submits of one quote share one key; C04 opens', async (t) => {
  // The platform answers the first submit with a gateway page, then drops the connection twice.
  const gateway = { status: 502, text: '<html><head><title>502 Bad Gateway</title></head></html>' };
  const { page, platform } = await openSpec(t, { routes: { [`POST ${SUBMIT_PATH}`]: [gateway, { drop: true }, { drop: true }] } });
  await page.getByLabel('template_id').selectOption(LABS);
  await page.getByTestId('cohort-driver').waitFor();
  await quoteNow(page, platform);
  await field(page, 'modules').getByRole('button', { name: 'GHB' }).click();
  assert.equal((await specCard(page)).data.quote, null, 'an edit removes the quote');
  await quoteNow(page, platform);

  const quotes = quoteBodies(platform);
  assert.deepEqual(quotes.map(templateIds), [[DRIVER, LABS], [DRIVER, LABS]]);
  assert.deepEqual(quotes[1].templates[1].params, { modules: ['TCHOL', 'HDL', 'GHB'], fasting_only: false });
  assert.match(quotes[0].idempotency_key, /^quote-[0-9a-f]{32}$/);
  assert.notEqual(quotes[1].idempotency_key, quotes[0].idempotency_key);
  assert.equal((await page.getByTestId('template-line').allTextContents()).length, 2);

  await page.getByLabel(/我已核对规格并提交抽取/).check();
  await button(page, '提交抽取').click();
  await button(page, '再次点击确认提交').click();
  await page.locator('.errbox', { hasText: '平台暂时不可用（HTTP 502 · 502 Bad Gateway），可能正在部署或重启，请稍后点重试（invalid_json）' }).waitFor();
  assert.equal((await specCard(page)).status, 'awaiting_user');
  // The browser itself may resend a request whose reused connection dropped; either way every try repeats one key.
  const delivered = cardHeading(page).filter({ hasText: 'C04 交付包下载' }).or(page.getByTestId('card-not-built'));
  await waitFor(
    async () => {
      if (await delivered.count()) return true;
      const box = page.locator('.errbox');
      const retry = box.getByRole('button', { name: '重试' });
      if (await retry.count()) {
        // A retry is a paid submit: it takes the second click too.
        await retry.click();
        await box.getByRole('button', { name: '再次点击确认提交' }).click();
      }
      return false;
    },
    { timeoutMs: 10_000, what: 'the submit to get through' },
  );
  assert.ok(submitBodies(platform).length >= 3);

  const submits = submitBodies(platform);
  const key = (await specCard(page)).data.submit_key;
  assert.deepEqual(new Set(submits.map((b) => b.idempotency_key)), new Set([key]));
  assert.equal(submits[1].quote_id, (await specCard(page)).data.quote.quote_id);
  assert.deepEqual(submits[1].templates, quotes[1].templates);
  assert.equal(platform.state.datasets.size, 1);
  const stored = await storedProject(page);
  const [dataset] = platform.state.datasets.keys();
  assert.deepEqual(
    stored.cards.map((c) => [c.kind, c.status]),
    [['db_candidates', 'confirmed'], ['dataset_spec', 'confirmed'], ['download_location', 'awaiting_user']],
  );
  assert.equal(stored.stage, 'dataset_quoted');
  assert.deepEqual(stored.cards[2].data.template_ids, [DRIVER, LABS]);
  assert.equal(stored.cards[2].data.dataset_id, dataset);
  assert.equal(stored.decisions.at(-1).choice.quote_id, submits[1].quote_id);
});

test('a cohort_driver_required refusal attaches the named driver for the next quote', async (t) => {
  const refusal = { status: 422, body: { detail: { code: 'cohort_driver_required', message: '需要驱动', template: EXAM, driver: DRIVER } } };
  const { page, platform } = await openSpec(t, { routes: { [`POST ${QUOTE_PATH}`]: [refusal] } });
  await page.getByLabel('template_id').selectOption(EXAM);
  await quoteNow(page, platform);
  const panel = page.getByTestId('cohort-driver-required');
  assert.match(await panel.textContent(), new RegExp(`已自动附带 ${DRIVER}`));
  await page.getByTestId('cohort-driver').waitFor();
  await quoteNow(page, platform, '附带驱动模板并重新报价');
  assert.deepEqual(quoteBodies(platform).map(templateIds), [[EXAM], [DRIVER, EXAM]]);
});

test('a zone-less expiry counts down as UTC and ends in the re-quote button', async (t) => {
  const { page, platform } = await openSpec(t, { dataset: { quoteTtlSeconds: 4 } });
  await quoteNow(page, platform);
  assert.match((await specCard(page)).data.quote.expires_at, /T\d\d:\d\d:\d\d$/, 'the platform names no zone');
  assert.match(await page.getByTestId('footer-price').textContent(), /^报价 ¥\d+\.\d\d · 剩 00:0[1-4]$/);
  await button(page, '重新报价（已过期 · 重估免费）').waitFor({ timeout: 8_000 });
  assert.equal(await page.getByTestId('quote-expiry').textContent(), '已过期');
  await quoteNow(page, platform, '重新报价（已过期 · 重估免费）');
  assert.equal(quoteBodies(platform).length, 2);
});

test('a balance shortfall disables submit and offers top-up, lifted by a refresh once topped up; a free quote needs no balance', async (t) => {
  const poor = await openSpec(t, { balance: { amount: 1, currency: 'CNY', plan: 'basic' } });
  await quoteNow(poor.page, poor.platform);
  await poor.page.getByLabel(/我已核对规格并提交抽取/).check();
  const gate = poor.page.getByTestId('quote-balance-gate');
  assert.match(await gate.textContent(), /^余额不足：需 ¥\d+\.\d\d，当前 ¥1\.00；请先充值后再提交，提交按钮已禁用。去充值已充值，刷新$/);
  assert.equal(await button(poor.page, '提交抽取').isDisabled(), true);
  // Topped up on the platform's page, outside the app.
  poor.platform.state.balance.amount = 100;
  const reads = poor.platform.requestsTo('GET', '/billing/balance').length;
  await gate.getByRole('button', { name: '已充值，刷新' }).click();
  await platformRequests(poor.platform, 'GET', '/billing/balance', reads + 1);
  await gate.waitFor({ state: 'hidden' });
  assert.equal(await button(poor.page, '提交抽取').isDisabled(), false);

  const free = await openSpec(t, {
    balance: { amount: 0, currency: 'CNY', plan: 'basic' },
    pricing: { dataset_export: { free_rules: [{ database_id: 'nhanes', waive_transfer: true }] } },
  });
  await quoteNow(free.page, free.platform);
  await free.page.getByLabel(/我已核对规格并提交抽取；交付前可取消，交付后不退。本次 免费/).check();
  assert.equal(await free.page.getByTestId('quote-balance-gate').count(), 0);
  assert.equal(await button(free.page, '提交抽取').isDisabled(), false);
});

test('a reuse offer goes straight to the dataset-ready path without a submit', async (t) => {
  const offer = { dataset_id: 'ds_old', package_id: 'pkg_old', finished_at: '2026-04-01T08:00:00', expires_at: '2026-05-01T08:00:00' };
  const { page, platform } = await openSpec(t, { dataset: { reusable: offer } });
  await quoteNow(page, platform);
  await page.getByText('已有可复用数据集').waitFor();
  await button(page, '直接使用（复用）').click();
  await waitFor(async () => (await storedProject(page)).stage === 'dataset_ready', { what: 'the dataset-ready stage' });
  const stored = await storedProject(page);
  assert.deepEqual(stored.cards[2].data, {
    ...stored.cards[2].data,
    dataset_id: 'ds_old',
    reused: true,
    package_id: 'pkg_old',
    summary: '复用既有交付包',
  });
  assert.equal(stored.decisions.at(-1).chargedCny, 0);
  assert.equal(submitBodies(platform).length, 0);
});

const refuse = (status, code, detail = {}) => ({ status, body: { detail: { code, message: `${code} 说明`, ...detail } } });

// Each refusal, the panel's heading and a line of its text, in the order scripted.
const PANELS = [
  [refuse(422, 'estimated_limit_exceeded', { which: 'rows', estimate: 90000, limit: 60000 }), '422 estimated_limit_exceeded', 'rows 预估 90000 超过模板上限 60000。'],
  [refuse(429, 'storage_quota_exceeded'), '429 storage_quota_exceeded', '交付区剩余空间不足以容纳本次数据包（已用 '],
  [refuse(409, 'quote_expired'), '409 quote_expired', '报价已过期，系统回退到 routed（revert_reason=system:quote_expired），规格保留。重估免费。'],
  [refuse(409, 'template_unavailable', { reason: 'module_missing', modules: ['GHB'], available_modules: ['TCHOL'] }), '409 template_unavailable · reason=module_missing', '所选模块在该库 / 周期未加载（worker 不会临时下载）：GHB。'],
  [refuse(409, 'template_unavailable', { reason: 'cycle_missing', cycles: ['1999-2000'] }), '409 template_unavailable · reason=cycle_missing', '所选周期在仓库中未加载：1999-2000。'],
  [refuse(409, 'template_unavailable', { reason: 'index_pending', template_id: EXAM }), '409 template_unavailable · reason=index_pending', '该模板所需的数据仓索引尚未建好（平台侧建索引中）'],
  [refuse(409, 'template_unavailable', { reason: 'retired' }), '409 template_unavailable · reason=retired', '该模板当前不可用，请换一个模板或调整参数后重新报价。'],
  [refuse(403, 'dataset_authorization_required'), '403 dataset_authorization_required', '受控库尚未授权：需完成资质承诺与管理员审核（四硬门任一未过即拒），本次不入队、不扣费。'],
  [refuse(422, 'cohort_driver_required', { template: EXAM, driver: 'nhanes.gone' }), '422 cohort_driver_required', '模板目录里没有 nhanes.gone，无法自动附带；'],
  [refuse(422, 'free_rule_violation'), '422 free_rule_violation', '计费配置异常，已阻断。'],
];

test('every refusal code shows its own panel', async (t) => {
  const replies = PANELS.map(([reply]) => reply);
  const { page, platform } = await openSpec(t, { routes: { [`POST ${QUOTE_PATH}`]: replies } });
  await page.getByLabel('template_id').selectOption(EXAM);
  for (const [reply, head, line] of PANELS) {
    // The refusal naming a driver outside the catalogue leaves nothing to quote with: choose again.
    if (await page.getByTestId('cohort-driver-missing').count()) await page.getByLabel('template_id').selectOption(DRIVER);
    await quoteNow(page, platform);
    const panel = page.locator('.refusal');
    assert.equal(await panel.locator('b').first().textContent(), head, reply.body.detail.code);
    assert.ok((await panel.textContent()).includes(line), `${head}: ${line}`);
  }
  assert.equal(await button(page, '获取报价').isDisabled(), true, 'a free-rule violation blocks quoting');
  assert.equal(await button(page, '提交抽取（已禁用）').isDisabled(), true);
  await quoteNow(page, platform, '重新报价');
  assert.equal(await page.locator('.refusal').count(), 0);
});

test('an HTML answer to a quote keeps the form and offers a retry; an unknown refusal retries the quote', async (t) => {
  const html = { status: 200, text: '<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>' };
  const { page, platform } = await openSpec(t, { routes: { [`POST ${QUOTE_PATH}`]: [html, refuse(500, 'internal')] } });
  await field(page, 'age_min').getByLabel('age_min').fill('33');
  await quoteNow(page, platform);
  await page.locator('.errbox', { hasText: '响应不是 JSON（HTTP 200 · 502 Bad Gateway）（invalid_json）' }).waitFor();
  assert.equal(await field(page, 'age_min').getByLabel('age_min').inputValue(), '33');
  await quoteNow(page, platform, '重试');
  await page.locator('.errbox', { hasText: 'internal 说明（internal）' }).waitFor();
  await quoteNow(page, platform, '重试');
  assert.deepEqual(quoteBodies(platform).map((b) => b.templates[0].params.age_min), [33, 33, 33]);
  assert.equal(new Set(quoteBodies(platform).map((b) => b.idempotency_key)).size, 3);
  assert.ok((await specCard(page)).data.quote.quote_id);
});

test('cancelling while the catalogue loads stays cancelled when the catalogue arrives', async (t) => {
  // The first catalogue is answered 1.5 s late; a later one at once.
  const slow = { routes: { 'GET /research/datasets/templates': [{ pass: true, delayMs: 1500 }] } };
  const { page, platform } = await openStoredProject(t, project, { platform: slow });
  await startEntry(page, '取数规格');
  await page.getByText('正在加载模板目录…').waitFor();
  await button(page, '取消').click();
  await page.locator('.entry', { hasText: '取数规格' }).waitFor();
  await waitFor(() => platform.requestsTo('GET', '/research/datasets/templates')[0]?.status === 200, { what: 'the late catalogue answered' });
  // A new card loads after the late answer has reached the page.
  await startEntry(page, '取数规格');
  await page.locator(`option[value="${DRIVER}"]`).waitFor({ state: 'attached' });
  const specs = (await storedProject(page)).cards.filter((card) => card.kind === 'dataset_spec');
  assert.deepEqual(
    specs.map((card) => [card.status, card.data.summary, card.data.templates?.length]),
    [['rejected', '已取消取数', undefined], ['awaiting_user', 'nhanes · 4 个模板', 4]],
  );
});

test('a card left loading by a closed app loads its catalogue when shown', async (t) => {
  const loading = seededCard({
    id: 'card_c03',
    kind: 'dataset_spec',
    stage: 'routed',
    status: 'generating',
    title: 'C03 数据集规格',
    data: { database_id: 'nhanes', summary: 'nhanes · 载入模板中' },
  });
  const { page, platform } = await openStoredProject(t, { ...project, cards: [...project.cards, loading] });
  await page.locator(`option[value="${DRIVER}"]`).waitFor({ state: 'attached' });
  assert.deepEqual(platform.requestsTo('GET', '/research/datasets/templates').map((r) => r.query.database_id), ['nhanes']);
  assert.equal(await page.getByText('正在加载模板目录…').count(), 0);
  assert.equal((await specCard(page)).status, 'awaiting_user');
});

test('"重新报价" keeps the stored quote and its submit key until a new quote has arrived', async (t) => {
  // Quotes expire at once; the second quote is refused, the third answered.
  const { page, platform } = await openSpec(t, {
    dataset: { quoteTtlSeconds: 0 },
    routes: { [`POST ${QUOTE_PATH}`]: [{ pass: true }, refuse(500, 'internal')] },
  });
  const requote = '重新报价（已过期 · 重估免费）';
  await quoteNow(page, platform);
  const first = await specCard(page);
  assert.match(first.data.submit_key, /^submit-[0-9a-f]{32}$/);
  await quoteNow(page, platform, requote);
  await page.locator('.errbox', { hasText: 'internal 说明（internal）' }).waitFor();
  const kept = await specCard(page);
  assert.deepEqual([kept.data.quote, kept.data.submit_key, kept.estCostCny], [first.data.quote, first.data.submit_key, first.estCostCny]);
  await quoteNow(page, platform, requote);
  const fresh = await specCard(page);
  assert.notEqual(fresh.data.quote.quote_id, first.data.quote.quote_id);
  assert.notEqual(fresh.data.submit_key, first.data.submit_key);
});

test('going back to the quoted template restores the values it was quoted with', async (t) => {
  const { page, platform } = await openSpec(t);
  const age = field(page, 'age_min').getByLabel('age_min');
  await age.fill('30');
  await quoteNow(page, platform);
  await age.fill('40');
  assert.equal((await specCard(page)).data.quote, null, 'an edit removes the quote');
  await page.getByLabel('template_id').selectOption(EXAM);
  await field(page, 'measures').waitFor();
  await page.getByLabel('template_id').selectOption(DRIVER);
  assert.equal(await age.inputValue(), '30');
  await quoteNow(page, platform);
  assert.deepEqual(quoteBodies(platform).map((b) => b.templates[0].params.age_min), [30, 30]);
});

test('the retry of a refused submit reuses its key, behind the declaration and the second click', async (t) => {
  const { page, platform } = await openSpec(t, { routes: { [`POST ${SUBMIT_PATH}`]: [refuse(500, 'internal')] } });
  await quoteNow(page, platform);
  const declaration = page.getByLabel(/我已核对规格并提交抽取/);
  await declaration.check();
  await button(page, '提交抽取').click();
  await button(page, '再次点击确认提交').click();
  const box = page.locator('.errbox', { hasText: 'internal 说明（internal）' });
  await box.waitFor();
  await declaration.uncheck();
  assert.equal(await box.getByRole('button', { name: '重试' }).isDisabled(), true, 'no paid retry without the declaration');
  await declaration.check();
  await box.getByRole('button', { name: '重试' }).click();
  await box.getByRole('button', { name: '再次点击确认提交' }).waitFor();
  assert.equal(submitBodies(platform).length, 1, 'one click sends nothing');
  await box.getByRole('button', { name: '再次点击确认提交' }).click();
  await cardHeading(page).filter({ hasText: 'C04 交付包下载' }).or(page.getByTestId('card-not-built')).waitFor();
  const keys = submitBodies(platform).map((b) => b.idempotency_key);
  assert.deepEqual(keys, [keys[0], keys[0]]);
  assert.equal(keys[0], (await specCard(page)).data.submit_key);
});

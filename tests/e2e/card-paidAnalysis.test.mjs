// The paid-analysis confirmation card (C13) in the workspace against the
// stand-in platform and engine: the free path in one click, the paid path
// behind the tick and a second click, the balance gate with its refresh, and a
// price sheet that fails to load.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import { FLAT_PRICING, cardHeading, footerTick, openStoredProject, primaryButton, seededCard, seededProject, storedProject } from './pages.mjs';

useBrowser();

const CONTEXT = {
  dataset_id: 'ds_raw_e2e00001',
  raw_dataset_id: 'ds_raw_e2e00001',
  survey_design: { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' },
  ai_mode: 'rules',
  database_id: 'nhanes',
  supplemented_dataset_id: null,
};

const billingProject = () =>
  seededProject({
    stage: 'imported',
    cards: [
      seededCard({
        id: 'card_bill0001',
        kind: 'billing',
        stage: 'imported',
        title: 'C13 付费确认',
        blocking: false,
        allowChat: true,
        data: { ...CONTEXT, mode: 'paywall', summary: '第 3 步起 AI 分析 · 待确认' },
      }),
    ],
  });

const gate = (page) => page.getByTestId('paywall-balance-gate');
const payButton = (page) => page.locator('.dfoot button', { hasText: /开始付费分析|再点一次确认/ });

async function detectRequests(engine) {
  return (await engine.requests()).filter((r) => r.method === 'POST' && r.url.endsWith('/clean/detect'));
}

test('the free path is one click, records one decision and opens the rule-mode cleaning plan', async (t) => {
  const { page, engine } = await openStoredProject(t, billingProject(), { platform: { pricing: FLAT_PRICING } });
  await page.getByTestId('paywall-estimate-line').filter({ hasText: '¥3.54' }).waitFor();
  await page.getByRole('button', { name: '走免费路径' }).click();

  await cardHeading(page).filter({ hasText: 'C06 清洗方案' }).waitFor();
  const project = await storedProject(page);
  assert.deepEqual(project.cards.map((c) => c.kind), ['billing', 'cleaning_plan']);
  assert.equal(project.cards[0].status, 'confirmed');
  assert.equal(project.decisions.length, 1);
  assert.deepEqual(project.decisions[0].choice, {
    mode: 'paywall',
    paywall_confirmed: false,
    free_path: true,
    estimate_total_cny: 0,
    balance_cny: 100,
    balance_margin: 1.2,
    price_sheet_version: '2026.12-a',
    legs: [],
  });
  assert.equal(project.cards[0].data.estimate_total_cny, 3.54);
  assert.equal(project.cards[1].data.ai_mode, 'rules');
  assert.equal(project.stage, 'imported');

  // The cleaning plan starts its detection on the same dataset, and offers no AI on the free path.
  const [detect] = await waitFor(async () => ((await detectRequests(engine)).length ? detectRequests(engine) : undefined), { what: 'clean/detect' });
  assert.deepEqual(detect.body, { dataset_id: CONTEXT.dataset_id });
  const advise = page.getByRole('button', { name: '让 AI 补充建议' });
  await advise.waitFor();
  assert.equal(await advise.isDisabled(), true);
  assert.equal(await advise.getAttribute('title'), '免费路径不调用 AI');
});

test('the paid path needs the tick and a second click within 4 s', async (t) => {
  const { page } = await openStoredProject(t, billingProject(), { platform: { pricing: FLAT_PRICING } });
  await page.getByTestId('paywall-estimate-line').filter({ hasText: '¥3.54' }).waitFor();
  assert.equal(await payButton(page).isDisabled(), true, 'no tick yet');

  await footerTick(page).check();
  await payButton(page).click();
  assert.equal(await payButton(page).textContent(), '再点一次确认（4 秒内）');
  // Left alone, the armed button falls back after 4 s, and the one click confirmed nothing.
  await payButton(page).filter({ hasText: '开始付费分析' }).waitFor({ timeout: 8_000 });
  const untouched = await storedProject(page);
  assert.equal(untouched.decisions.length, 0, 'one click confirms nothing');
  assert.equal(untouched.cards[0].status, 'awaiting_user');
  assert.equal(untouched.cards.length, 1);
  await payButton(page).click();
  await payButton(page).click();

  await cardHeading(page).filter({ hasText: 'C06 清洗方案' }).waitFor();
  const project = await storedProject(page);
  assert.equal(project.cards[0].status, 'confirmed');
  assert.equal(project.cards[0].estCostCny, 3.54);
  assert.equal(project.cards[1].data.ai_mode, 'paid');
  assert.equal(project.decisions.length, 1);
  const { choice, rationale } = project.decisions[0];
  assert.equal(choice.paywall_confirmed, true);
  assert.equal(choice.estimate_total_cny, 3.54);
  assert.deepEqual(choice.legs.map((leg) => [leg.agent_id, leg.count, leg.est_cny]), [
    ['cleaning_proposer', 1, 0.31],
    ['imputation_advisor', 1, 0.17],
    ['method_selector', 1, 0.37],
    ['result_interpreter', 3, 0.54],
    ['report_writer', 5, 1.13],
    ['chat_turn', 10, 1.02],
  ]);
  assert.match(rationale, /^用户于 \S+ 确认进入付费分析（预估 ¥3\.54）。$/);
});

test('a balance a cent short shows the gate until a refreshed balance covers the estimate', async (t) => {
  const scenario = { pricing: FLAT_PRICING, balance: { amount: 4.24, currency: 'CNY', plan: 'basic' } };
  const { page, platform } = await openStoredProject(t, billingProject(), { platform: scenario });
  await gate(page).waitFor();
  assert.equal(
    (await gate(page).textContent()).replace('去充值（官网）已充值，刷新', ''),
    '余额不足：¥4.24 不足以覆盖预估 ¥3.54 × 1.2（需 ¥4.25，缺口 ¥0.01）。',
  );
  await footerTick(page).check();
  assert.equal(await payButton(page).isDisabled(), true);

  platform.setScenario({ ...scenario, balance: { amount: 4.25, currency: 'CNY', plan: 'basic' } });
  await page.getByRole('button', { name: '已充值，刷新' }).click();
  await gate(page).waitFor({ state: 'detached' });
  assert.equal(await payButton(page).isDisabled(), false);
});

test('a price sheet that fails to load leaves the free path and retries on request', async (t) => {
  const failing = { status: 503, body: { detail: { code: 'pricing_down', message: '价目服务维护中' } } };
  const { page } = await openStoredProject(t, billingProject(), {
    platform: { pricing: FLAT_PRICING, routes: { 'GET /pricing/sheet': [failing] } },
  });
  await page.locator('.errbox', { hasText: '价目表读取失败：价目服务维护中（pricing_down）' }).waitFor();
  assert.equal(await page.getByTestId('paywall-estimate-line').textContent(), '从第 3 步起的 AI 智能体按实际用量计费，全流程预估约 …；本地计算免费。');
  await footerTick(page).check();
  assert.equal(await payButton(page).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: '走免费路径' }).isDisabled(), false);

  await page.locator('.errbox').getByRole('button', { name: '重试' }).click();
  await page.getByTestId('paywall-estimate-line').filter({ hasText: '¥3.54' }).waitFor();
  assert.equal(await primaryButton(page).isDisabled(), false);
});

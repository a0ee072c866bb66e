// The whole chain as `make run` offers it: the default development scenario
// of the stand-in platform and the stand-in engine's defaults, walked by hand
// from a new project with the example question to a written report, each
// card's main action in turn. Along the way the test checks what the
// stand-ins were asked and what the page stored, so that a card that does not
// hand the next one what it needs breaks here.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { REPO_DIR } from './build.mjs';
import { EXAMPLE_QUESTION, HOME_HEADING, fillSignIn, openApp, platformRequests, screenshot, useBrowser } from './harness.mjs';
import { AI_WAIT, aiRequestCount, aiRequests, cardHeading, primaryButton, startEntry, storedProject, storedProjectWhen } from './pages.mjs';

useBrowser();

const DEV_SCENARIO = JSON.parse(readFileSync(join(REPO_DIR, 'tests/stand-ins/platform/dev-scenario.json'), 'utf8'));
const EMAIL = 'walker@example.com';
// Engine jobs end after a few polls, 1.5 s apart.
const JOB_WAIT = { timeout: 20_000 };

const heading = (page, title) => cardHeading(page).filter({ hasText: title });
const footer = (page) => page.locator('.dfoot');
const footerButton = (page, name) => footer(page).locator('button', { hasText: name });
const question = (page, qid) => page.locator(`.qa[data-qid="${qid}"]`);
const qids = (page) => page.locator('.qa').evaluateAll((blocks) => blocks.map((block) => block.dataset.qid));

async function engineRequests(engine, method, suffix) {
  return (await engine.requests()).filter((r) => r.method === method && r.url.split('?')[0].endsWith(suffix));
}

/** The stored card of that kind (the last one when there are several). */
async function storedCard(page, kind) {
  return (await storedProject(page)).cards.findLast((card) => card.kind === kind);
}

// ---------------------------------------------------------------- the steps, each a card's main action

async function signInAndCreate(page) {
  await fillSignIn(page, EMAIL, 'any password');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  await page.getByRole('button', { name: '用示例题目开始' }).click();
  await page.getByRole('button', { name: '创建并开始澄清' }).click();
}

// C01: each round answered with its first options (a number or a text where there are none) and submitted.
async function clarify(page) {
  await startEntry(page, '开始澄清');
  for (const round of [1, 2, 3]) {
    await page.locator(`.qa[data-qid^="q${round}_"]`).first().waitFor(AI_WAIT);
    for (const qid of await qids(page)) {
      const block = question(page, qid);
      if (await block.locator('.opt').count()) await block.locator('.opt').first().click();
      else if (await block.locator('textarea').count()) await block.locator('textarea').fill('按性别分层');
      else await block.locator('input').fill('45');
    }
    await primaryButton(page).click();
    await primaryButton(page).click();
  }
  await page.locator('.toast.ok', { hasText: '澄清完成' }).waitFor();
}

// C03: the first template as offered, quoted and submitted.
async function specifyDataset(page) {
  await startEntry(page, '取数规格');
  await heading(page, 'C03 数据集规格').waitFor();
  await page.getByRole('button', { name: '获取报价', exact: true }).click();
  await page.getByLabel(/我已核对规格并提交抽取/).check();
  await page.getByRole('button', { name: '提交抽取', exact: true }).click();
  await page.getByRole('button', { name: '再次点击确认提交', exact: true }).click();
}

// C04: the delivered package imported into the engine.
async function importPackage(page) {
  await heading(page, 'C04 交付包下载').waitFor(JOB_WAIT);
  await page.getByTestId('delivery-ready').waitFor(JOB_WAIT);
  await footerButton(page, '导入到本机引擎').click();
}

// C05: the import accepted.
async function acceptImport(page) {
  await heading(page, 'C05 导入校验').waitFor(JOB_WAIT);
  await footer(page).locator('input[type="checkbox"]').check();
  await footerButton(page, '接受并继续').click();
}

// C13: the paid path, ticked and confirmed with two clicks.
async function confirmPaidAnalysis(page) {
  await heading(page, 'C13 付费确认').waitFor(JOB_WAIT);
  await page.getByTestId('paywall-estimate-line').filter({ hasText: /¥\d/ }).waitFor();
  await footer(page).locator('.ck input').check();
  await footerButton(page, '开始付费分析').click();
  await footerButton(page, '再点一次确认').click();
}

// C06: the AI's advice taken, then the plan executed.
async function cleanData(page) {
  await heading(page, 'C06 清洗方案').waitFor();
  await page.locator('.dbody h4').first().filter({ hasText: 'RULES[]' }).waitFor(JOB_WAIT);
  await page.getByRole('button', { name: '让 AI 补充建议' }).click();
  await page.getByTestId('clean-advice').waitFor(AI_WAIT);
  await footer(page).locator('.ck input').check();
  await footerButton(page, '确认执行').click();
  await footerButton(page, '再点一次确认执行').click();
}

// ---------------------------------------------------------------- the walk

test('a question becomes a report through every card with the development stand-ins', async (t) => {
  const { page, platform, engine } = await openApp(t, { platform: DEV_SCENARIO });
  await signInAndCreate(page);

  await clarify(page);
  const clarified = await storedProjectWhen(page, (p) => p.stage === 'routed');
  const rounds = aiRequests(platform, 'intent_clarifier').map((r) => r.body.messages[1].content);
  assert.equal(rounds.length, 3);
  assert.ok(rounds.every((content) => content.includes(EXAMPLE_QUESTION)), 'every round is asked about the question');
  assert.equal(clarified.account, EMAIL);

  await specifyDataset(page);
  await importPackage(page);
  const [quote] = await platformRequests(platform, 'POST', '/research/datasets/quote');
  const [submit] = await platformRequests(platform, 'POST', '/research/datasets');
  const [platformDataset] = platform.state.datasets.keys();
  assert.equal(submit.body.quote_id, (await storedCard(page, 'dataset_spec')).data.quote.quote_id);
  assert.deepEqual(submit.body.templates, quote.body.templates);
  assert.equal((await storedCard(page, 'download_location')).data.dataset_id, platformDataset);

  await acceptImport(page);
  const [pull] = await engineRequests(engine, 'POST', '/package');
  assert.equal(pull.url, `/local/projects/${clarified.id}/package`);
  assert.equal(pull.body.download_url, `https://platform.quillmoor.top/api/research/datasets/${platformDataset}/download/content`);
  assert.equal(pull.body.package_sha256, (await storedCard(page, 'download_location')).data.download.package_sha256);
  const imported = await storedCard(page, 'import_check');
  assert.equal(imported.data.platform_dataset_id, platformDataset);
  const rawDataset = imported.data.dataset_id;
  assert.match(rawDataset, /^ds_raw_/);

  await confirmPaidAnalysis(page);
  const billing = await storedCard(page, 'billing');
  assert.deepEqual([billing.data.dataset_id, billing.data.ai_mode], [rawDataset, 'paid']);

  await cleanData(page);
  const cleaned = await storedProjectWhen(page, (p) => p.stage === 'cleaned', JOB_WAIT);
  const [detect] = await engineRequests(engine, 'POST', '/clean/detect');
  assert.deepEqual(detect.body, { dataset_id: rawDataset });
  const [advice] = await aiRequestCount(platform, 'cleaning_proposer', 1);
  assert.match(advice.body.messages[1].content, /^数据集：nhanes · /);
  const [execute] = await engineRequests(engine, 'POST', '/clean/execute');
  assert.equal(execute.body.dataset_id, rawDataset);
  const cleaning = cleaned.cards.find((c) => c.kind === 'cleaning_plan');
  const imputation = cleaned.cards.at(-1);
  assert.equal(imputation.kind, 'imputation_choice');
  assert.equal(imputation.data.dataset_id, cleaning.data.output_dataset_id);
  await screenshot(page, 'chain-end');

  // What was stored: every card closed in the order of the chain, one decision each, the AI charges booked.
  assert.deepEqual(
    cleaned.cards.map((c) => [c.kind, c.status]),
    [
      ['clarify_qa', 'confirmed'],
      ['dataset_spec', 'confirmed'],
      ['import_check', 'confirmed'],
      ['download_location', 'confirmed'],
      ['billing', 'confirmed'],
      ['cleaning_plan', 'confirmed'],
      ['imputation_choice', 'generating'],
    ],
  );
  assert.deepEqual(
    cleaned.decisions.map((d) => [d.seq, d.cardType]),
    [[1, 'clarify_qa'], [2, 'dataset_spec'], [3, 'import_check'], [4, 'billing'], [5, 'cleaning_plan']],
  );
  assert.ok(platform.requestsTo('POST', '/ai/v1/chat/completions').every((r) => r.status === 200));
}, { timeout: 240_000 });

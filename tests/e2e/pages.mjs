// The page object of the browser tests: how a test signs in and opens a
// project, where the live card's heading and primary button are, each card's
// main action as the walk of the chain takes it, and what the stand-ins
// captured of the AI calls. Card files (card-<folder>.test.mjs), the
// workspace tests and the walks of the chain share it, so a changed screen is
// mended in one place.
//
// Its functions take a Playwright page, or the page of a WebDriver session in
// the shell (tests/webkit/webdriver.mjs), which offers the part of
// Playwright's interface that the chain's steps use: keep to that part there
// (locators by CSS with hasText or has, by role, label, test id and text;
// first, nth, filter; waitFor, click with delay, fill, check, count, all,
// allTextContents, evaluateAll; the page's evaluate, reload and screenshot).
// Only the attestation step, which the shell does not walk, goes beyond it
// (setInputFiles).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_DIR } from './build.mjs';
import { EXAMPLE_QUESTION, HOME_HEADING, STORED_USER, fillSignIn, openApp, storedProjects, waitFor } from './harness.mjs';

// An AI call goes through the engine's relay, which is polled every 1.5 s.
export const AI_WAIT = { timeout: 15_000 };
// An engine job ends after a few status polls; the page polls every 1.5 s.
export const JOB_WAIT = { timeout: 20_000 };

export const CHAT_PATH = '/ai/v1/chat/completions';
export const CHAT_SYSTEM_PROMPT = '你是数据分析助手。用中文简明回答，不要臆造数据集里的具体取值。';

// ---------------------------------------------------------------- signing in and opening a project

/** Signs in and opens a new project with the example question. */
export async function openExampleProject(t, options = {}) {
  const app = await openApp(t, { user: STORED_USER, ...options });
  await app.page.getByRole('button', { name: '用示例题目开始' }).click();
  await app.page.getByRole('dialog', { name: '新建项目' }).getByRole('button', { name: '创建并开始澄清' }).click();
  await appTitle(app.page).waitFor();
  return app;
}

/**
 * Signs in and opens a project that is stored before the page loads, from the
 * home screen. With `shell: true` the page runs as the desktop shell starts
 * it: its page global names the engine's port and boot token, so the page
 * calls the engine itself rather than through the server's /local proxy.
 */
export async function openStoredProject(t, project, { shell = false, ...options } = {}) {
  const app = await openApp(t, {
    user: STORED_USER,
    ...options,
    storage: { 'velde.projects': [project], ...(options.storage ?? {}) },
    path: shell ? null : options.path,
  });
  if (shell) {
    const boot = { port: app.engine.port, bootToken: app.engine.token, platformBase: `${app.url}/api` };
    await app.context.addInitScript((global) => (window.__TRENQ__ = global), boot);
    await app.page.goto(app.url);
  }
  await openFromHome(app.page, project.name);
  return app;
}

/** Opens the project of that name from the home screen. */
export async function openFromHome(page, name) {
  const tile = page.locator('.proj-card', { has: page.getByRole('heading', { name }) });
  await tile.getByRole('button', { name: '打开' }).click();
  await appTitle(page).waitFor();
}

/** Starts a card from the stage host's entry with that title. */
export function startEntry(page, title) {
  return page.locator('.entry', { hasText: title }).click();
}

/** A fresh copy of the platform scenario that `make run` starts (tests/stand-ins/platform/dev-scenario.json). */
export function devScenario() {
  return JSON.parse(readFileSync(join(REPO_DIR, 'tests/stand-ins/platform/dev-scenario.json'), 'utf8'));
}

// ---------------------------------------------------------------- the workspace and its live card

export const appTitle = (page) => page.locator('.apptitle');
export const cardHeading = (page) => page.locator('.dhead h3');
export const primaryButton = (page) => page.locator('.dfoot .btn.pri');
/** The tick box in the live card's footer that a confirming click needs. */
export const footerTick = (page) => page.locator('.dfoot .ck input');
export const composer = (page) => page.locator('.composer textarea');
export const sendButton = (page) => page.locator('.composer .btn.pri');
export const systemNotes = (page) => page.locator('.chat .sysn').allTextContents();
export const chatToggle = (page) => page.locator('.tb-right button[aria-pressed]');
export const billingButton = (page) => page.locator('.tb-right button', { hasText: '💳 余额' });

/** Ticks the footer's box, then confirms the live card with its primary button and the button named `again`. */
export async function confirmTwice(page, again) {
  await footerTick(page).check();
  await primaryButton(page).click();
  await page.getByRole('button', { name: again }).click();
}

/** A question block of the clarification card. */
export const clarifyQuestion = (page, qid) => page.locator(`.qa[data-qid="${qid}"]`);

/** The qids of the clarification questions on show. */
export const shownQuestionIds = (page) => page.locator('.qa').evaluateAll((blocks) => blocks.map((block) => block.dataset.qid));

/** Types into the chat and sends with Control+Enter. */
export async function sendChat(page, text) {
  await composer(page).fill(text);
  await composer(page).press('Control+Enter');
}

/** The first stored project, as the page keeps it. */
export async function storedProject(page) {
  const [project] = await storedProjects(page);
  return project;
}

/** The first stored project once `check` holds for it. */
export function storedProjectWhen(page, check, options = {}) {
  return waitFor(
    async () => {
      const project = await storedProject(page);
      return project !== undefined && check(project) ? project : undefined;
    },
    { what: 'the stored project to reach the expected state', ...options },
  );
}

/** The billing ledger's rows under `root`, each as the texts of its cells. */
export function ledgerRows(root) {
  return root
    .getByTestId('billing-ledger')
    .locator('tbody tr')
    .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
}

/** The project total as the title bar's billing button tells it. */
export async function projectTotal(page) {
  const title = await billingButton(page).getAttribute('title');
  return /^本项目累计 (\S+) · 点击查看费用明细$/.exec(title)?.[1];
}

// ---------------------------------------------------------------- the chain, one card's main action at a time

/** The e-mail address the walks of the chain sign in with. */
export const WALKER_EMAIL = 'walker@example.com';

/** The live card's heading with that title. */
export const headingOf = (page, title) => cardHeading(page).filter({ hasText: title });
export const cardFooter = (page) => page.locator('.dfoot');
export const footerButton = (page, name) => cardFooter(page).locator('button', { hasText: name });

/** The stored card of that kind (the last one when there are several). */
export async function storedCard(page, kind) {
  return (await storedProject(page)).cards.findLast((card) => card.kind === kind);
}

/** Loads the page anew, as after closing and starting the app, and opens the project from the home screen. */
export async function reopen(page) {
  const { name } = await storedProject(page);
  await page.reload();
  await openFromHome(page, name);
}

/** Signs in by the form and creates a project: with the example question, or with the one given. */
export async function signInAndCreate(page, question = null) {
  await fillSignIn(page, WALKER_EMAIL, 'any password');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  const dialog = page.getByRole('dialog', { name: '新建项目' });
  if (question === null) await page.getByRole('button', { name: '用示例题目开始' }).click();
  else {
    await page.getByRole('button', { name: '＋ 新建项目' }).click();
    await dialog.getByLabel('研究问题').fill(question);
  }
  await dialog.getByRole('button', { name: '创建并开始澄清' }).click();
}

/** C01: each round answered with its first options (a number or a text where there are none) and submitted. */
export async function clarify(page) {
  await startEntry(page, '开始澄清');
  for (const round of [1, 2, 3]) {
    await page.locator(`.qa[data-qid^="q${round}_"]`).first().waitFor(AI_WAIT);
    for (const qid of await shownQuestionIds(page)) {
      const block = clarifyQuestion(page, qid);
      if (await block.locator('.opt').count()) await block.locator('.opt').first().click();
      else if (await block.locator('textarea').count()) await block.locator('textarea').fill('按性别分层');
      else await block.locator('input').fill('45');
    }
    await primaryButton(page).click();
    await primaryButton(page).click();
  }
  await page.locator('.toast.ok', { hasText: '澄清完成' }).waitFor();
}

/** C02: the first candidate confirmed. */
export async function chooseDatabase(page) {
  await startEntry(page, '选数据库');
  await page.getByTestId(/^candidate-/).first().waitFor(AI_WAIT);
  await confirmDatabase(page);
}

/** C02 → C02a: the attestation for the first (controlled) candidate, followed until the review approves it. */
export async function attestForDatabase(page, databaseId) {
  await startEntry(page, '选数据库');
  await page.getByRole('button', { name: '凭证自证 → C02a' }).click();
  await page.locator('#authz-holder_name').fill('林研究员');
  await page.locator('#authz-institution').fill('协和医院');
  await page.locator('#authz-credential').fill('lin-physio-7788');
  await page.locator('#authz-valid').fill(`${new Date().getFullYear() + 1}-06-30`);
  await page.locator('#authz-evidence').setInputFiles({ name: 'scan.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 evidence') });
  await page.getByTestId('evidence-box').getByText('已上传', { exact: true }).waitFor();
  for (const box of await page.locator('.dbody .ck input').all()) await box.check();
  await page.getByRole('button', { name: '提交授权自证（用于模板包交付）' }).click();
  await page.getByRole('button', { name: '再次点击确认 · 4s' }).click();
  // The development review approves at its second check; the card goes back to C02 then.
  const tile = page.getByTestId(`candidate-${databaseId}`);
  await waitFor(
    async () => {
      if (await tile.count()) return true;
      await page.getByRole('button', { name: '立即刷新' }).click({ timeout: 1_000 }).catch(() => {});
      return false;
    },
    { timeoutMs: JOB_WAIT.timeout, intervalMs: 500, what: 'the approved review' },
  );
  await tile.click();
  await confirmDatabase(page);
}

async function confirmDatabase(page) {
  await footerButton(page, '用这个库').click();
  await footerButton(page, '再点一次确认').first().click();
  await page.locator('.entry', { hasText: '取数规格' }).waitFor();
}

/** C03: the first template as offered, quoted and submitted. */
export async function specifyDataset(page) {
  await startEntry(page, '取数规格');
  await headingOf(page, 'C03 数据集规格').waitFor();
  await page.getByRole('button', { name: '获取报价', exact: true }).click();
  await page.getByLabel(/我已核对规格并提交抽取/).check();
  await page.getByRole('button', { name: '提交抽取', exact: true }).click();
  await page.getByRole('button', { name: '再次点击确认提交', exact: true }).click();
}

/** C04: the delivered package imported into the engine. */
export async function importPackage(page) {
  await headingOf(page, 'C04 交付包下载').waitFor(JOB_WAIT);
  await page.getByTestId('delivery-ready').waitFor(JOB_WAIT);
  await footerButton(page, '导入到本机引擎').click();
}

/** C05: the import accepted. */
export async function acceptImport(page) {
  await headingOf(page, 'C05 导入校验').waitFor(JOB_WAIT);
  await cardFooter(page).locator('input[type="checkbox"]').check();
  await footerButton(page, '接受并继续').click();
}

/** C13: the paid path, ticked and confirmed with two clicks, or the free path in one. */
export async function chooseAnalysisPath(page, paid) {
  await headingOf(page, 'C13 付费确认').waitFor(JOB_WAIT);
  await page.getByTestId('paywall-estimate-line').filter({ hasText: /¥\d/ }).waitFor();
  if (!paid) {
    await page.getByRole('button', { name: '走免费路径' }).click();
    return;
  }
  await footerTick(page).check();
  await footerButton(page, '开始付费分析').click();
  await footerButton(page, '再点一次确认').click();
}

/** C06: the AI's advice taken on the paid path, then the plan executed. */
export async function cleanData(page, paid) {
  await headingOf(page, 'C06 清洗方案').waitFor();
  await page.locator('.dbody h4').first().filter({ hasText: 'RULES[]' }).waitFor(JOB_WAIT);
  if (paid) {
    await page.getByRole('button', { name: '让 AI 补充建议' }).click();
    await page.getByTestId('clean-advice').waitFor(AI_WAIT);
  }
  await footerTick(page).check();
  await footerButton(page, '确认执行').click();
  await footerButton(page, '再点一次确认执行').click();
}

/** C07: the advisor's recommendation (paid) or the default method executed. */
export async function impute(page, paid) {
  await headingOf(page, 'C07 插补选择').waitFor(JOB_WAIT);
  await page.locator('.optcard.on').waitFor(JOB_WAIT);
  if (paid) {
    await page.getByRole('button', { name: '让 AI 推荐' }).click();
    await page.getByTestId('imputation-recommendation').waitFor(AI_WAIT);
  }
  await confirmTwice(page, '再点一次确认插补');
}

/** C08: the default weighted run, read by the AI on the paid path, confirmed. */
export async function describeData(page, paid) {
  await headingOf(page, 'C08 描述统计全景').waitFor(JOB_WAIT);
  await page.getByTestId('table1').waitFor(JOB_WAIT);
  if (paid) {
    await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
    await page.getByTestId('describe-interpretation').waitFor(AI_WAIT);
  }
  await confirmTwice(page, '再点一次确认');
}

/** C09: the AI's proposal (paid) or the recommended family taken, then the runs started. */
export async function chooseMethods(page, paid) {
  await headingOf(page, 'C09').waitFor(JOB_WAIT);
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor(JOB_WAIT);
  if (paid) {
    await page.getByLabel(/我知悉「让 AI 提案」按实际用量计费且不退/).check();
    await page.getByRole('button', { name: '让 AI 提案' }).click();
    await page.getByRole('button', { name: '再次点击确认发起提案' }).click();
    await page.getByText('提案已用于预勾家族 / 模型，可再手改。', { exact: false }).waitFor(AI_WAIT);
  }
  await page.getByLabel('我已核对家族 / 模型、列角色与划分；确认后本机开始运行。').check();
  await primaryButton(page).click();
  await primaryButton(page).click();
}

/** C10 follows the runs on its own; C11: one AI reading on the paid path, then on to the report. */
export async function readResults(page, paid) {
  await headingOf(page, 'C10 运行进度').waitFor();
  await headingOf(page, 'C11 结果图表').waitFor(JOB_WAIT);
  if (paid) {
    await page.getByLabel(/我知悉「AI 解读」按实际用量计费且不退/).check();
    await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
    await page.getByRole('button', { name: '再次点击确认解读' }).click();
    await page.locator('.tagm.acc', { hasText: 'AI 生成' }).waitFor(AI_WAIT);
  }
  await page.getByRole('button', { name: '生成报告 → C12' }).click();
}

/** C12: the report generated (with the AI's narrative on the paid path) and finished; returns the files listed. */
export async function generateReport(page, paid) {
  await headingOf(page, 'C12 报告生成').waitFor();
  if (paid) {
    await page.getByLabel(/^AI 叙述段/).check();
    await page.getByLabel('我知悉 AI 叙述段按实际用量计费且不退').check();
  }
  await primaryButton(page).click();
  await page.getByRole('button', { name: '再次点击确认生成' }).click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  const files = await page.locator('.files .li .mono').allTextContents();
  await footerButton(page, '完成').click();
  return files;
}

// ---------------------------------------------------------------- what the stand-ins captured

/** The AI (chat-completion) requests the platform got, of one agent when named. */
export function aiRequests(platform, agent) {
  return platform.requestsTo('POST', CHAT_PATH).filter((r) => agent === undefined || r.headers['x-desktop-agent-id'] === agent);
}

/** The AI requests of an agent once there are at least `count`. */
export function aiRequestCount(platform, agent, count) {
  return waitFor(() => (aiRequests(platform, agent).length >= count ? aiRequests(platform, agent) : undefined), {
    timeoutMs: AI_WAIT.timeout,
    what: `${count} chat request(s) of ${agent ?? 'any agent'} at the platform`,
  });
}

/** The AI jobs offered to the engine's relay. */
export async function relaySubmissions(engine) {
  return (await engine.requests()).filter((r) => r.method === 'POST' && r.url === '/local/ai/jobs');
}

/** The requests the engine got for `method path` (the path under /local, without the query), with their bodies. */
export async function engineRequestsTo(engine, method, path) {
  return (await engine.requests()).filter((r) => r.method === method && r.url.split('?')[0] === `/local${path}`);
}

/** The engine's requests for `method path` once there are at least `count`. */
export function engineRequestCount(engine, method, path, count = 1) {
  return waitFor(
    async () => {
      const found = await engineRequestsTo(engine, method, path);
      return found.length >= count ? found : undefined;
    },
    { timeoutMs: AI_WAIT.timeout, what: `${count} × ${method} ${path} at the engine` },
  );
}

// ---------------------------------------------------------------- stored fixtures

/** A price sheet with one flat-rate row of 0.01 / 0.03 yuan per thousand tokens (budget total ¥3.54). */
export const FLAT_PRICING = {
  version: '2026.12-a',
  effective_charge: {
    flat_rate_model: 'gpt-5.6-luna',
    models: { 'gpt-5.6-luna': { input_cny_per_1k: 0.01, output_cny_per_1k: 0.03, source: 'flat_rate', multiplier: 1 } },
  },
};

export const AT = '2025-06-01T08:00:00.000Z';
/** The id of a seeded project, as the engine sees it in its paths. */
export const SEEDED_PID = 'prj_seed0001';

export function seededProject(fields = {}) {
  return {
    id: SEEDED_PID,
    name: '腰围研究',
    question: EXAMPLE_QUESTION,
    stage: 'intake',
    createdAt: AT,
    updatedAt: AT,
    chargedCny: 0,
    messages: [],
    cards: [],
    decisions: [],
    ...fields,
  };
}

export function seededCard(fields) {
  return {
    status: 'awaiting_user',
    blocking: true,
    allowChat: false,
    data: {},
    estCostCny: null,
    chargedCny: null,
    chargedSource: 'none',
    createdAt: AT,
    resolvedAt: null,
    ...fields,
  };
}

export const message = (seq, role, text, cardId = null) => ({ seq, role, text, cardId, at: AT });

export const SURVEY_DESIGN = { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' };

/** The card context of a survey dataset on the paid path, as the preparation cards hand it on. */
export function surveyContext(datasetId, fields = {}) {
  return {
    dataset_id: datasetId,
    raw_dataset_id: 'ds_raw_e2e',
    survey_design: SURVEY_DESIGN,
    ai_mode: 'paid',
    database_id: 'nhanes',
    supplemented_dataset_id: null,
    ...fields,
  };
}

/** An engine scenario in whose projects the dataset exists from the start; `projects` adds to its project knobs. */
export function engineWithDataset(dataset, projects = {}) {
  const { preparation = {}, ...rest } = projects;
  return { projects: { ...rest, preparation: { datasets: [dataset], ...preparation } } };
}

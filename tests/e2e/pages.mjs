// The page object of the browser tests: how a test signs in and opens a
// project, where the live card's heading and primary button are, and what the
// stand-ins captured of the AI calls. Card files (card-<folder>.test.mjs),
// the workspace tests and the steps of the walk (./walk.mjs) share it, so a
// changed screen is mended in one place. What the walk's steps use of it
// also drives the shell's page through WebDriver (see ./walk.mjs).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_DIR } from './build.mjs';
import { EXAMPLE_QUESTION, HOME_HEADING, STORED_USER, openApp, storedProjects, waitFor } from './harness.mjs';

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
 * calls the engine itself rather than through the server's /local proxy, and
 * a stand-in of the shell's command bridge answers every command with null
 * (`shellCommands` lists what it was asked).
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
    await app.context.addInitScript((global) => {
      window.__TRENQ__ = global;
      window.__shellCommands = [];
      window.__CORVANTA_INTERNALS__ = {
        invoke: (command, args) => {
          window.__shellCommands.push([command, args]);
          return Promise.resolve(null);
        },
      };
    }, boot);
    await app.page.goto(app.url);
  }
  await openFromHome(app.page, project.name);
  return app;
}

/** The commands the page asked of the shell's command bridge (see openStoredProject), as [name, args]. */
export const shellCommands = (page) => page.evaluate(() => window.__shellCommands);

/** Opens the project of that name from the home screen. */
export async function openFromHome(page, name) {
  const tile = page.locator('.proj-card', { has: page.getByRole('heading', { name }) });
  await tile.getByRole('button', { name: '打开' }).click();
  await appTitle(page).waitFor();
}

/** Goes back to the project list and opens the project of that name again; work the page started goes on meanwhile. */
export async function leaveAndReopen(page, name) {
  await page.getByRole('button', { name: '‹ 项目列表' }).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  await openFromHome(page, name);
}

/**
 * Holds the page's next request whose address `matches` (a function of its
 * URL) before it leaves the page, as a slow answer would keep it; later ones
 * pass. `arrived` resolves once it is held; `release()` lets it go on to its
 * server and resolves once the page has the whole answer.
 */
export async function holdNextRequest(page, matches) {
  let arrive;
  let release;
  const arrived = new Promise((resolve) => (arrive = resolve));
  const released = new Promise((resolve) => (release = resolve));
  await page.route(matches, async (route) => {
    arrive(route.request());
    await released;
    await route.continue();
  }, { times: 1 });
  return {
    arrived: arrived.then(() => undefined),
    async release() {
      const request = await arrived;
      release();
      await (await request.response())?.finished();
    },
  };
}

/** Loads the page anew, as after closing and starting the app, and opens the project of that name from the home screen. */
export async function reloadAndReopen(page, name) {
  await page.reload();
  await openFromHome(page, name);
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

// ---------------------------------------------------------------- engine jobs across a reload

/** The engine's status requests for jobs, of one job when named. */
async function jobPolls(engine, jobId) {
  const polls = (await engine.requests()).filter((r) => r.method === 'GET' && r.url.startsWith('/local/jobs/'));
  return jobId === undefined ? polls : polls.filter((r) => r.url === `/local/jobs/${encodeURIComponent(jobId)}`);
}

/**
 * Holds the engine's jobs "running" and lets `start` make the card start one
 * (it may already have started on its own); resolves to the job's id once the
 * page polls it.
 */
async function heldJobStarted(engine, start) {
  await engine.setScenario({ jobs: { hold: true } });
  const earlier = (await jobPolls(engine)).length;
  await start();
  const first = await waitFor(async () => (await jobPolls(engine)).at(earlier), {
    timeoutMs: JOB_WAIT.timeout,
    what: 'the page to poll the job',
  });
  return decodeURIComponent(first.url.slice('/local/jobs/'.length));
}

/**
 * Reloads the page in the middle of an engine job: the engine holds its jobs
 * "running", `start` makes the card start one (it may already have started
 * on its own), and once the page has polled the job the page is reloaded and
 * the project opened again. Resolves to the job's id once the reloaded page
 * polls that same job, and lets the job go on.
 */
export async function reloadMidJob({ page, engine }, projectName, start = async () => {}) {
  const jobId = await heldJobStarted(engine, start);
  await reloadAndReopen(page, projectName);
  const before = (await jobPolls(engine, jobId)).length;
  await waitFor(async () => (await jobPolls(engine, jobId)).length > before, {
    timeoutMs: JOB_WAIT.timeout,
    what: `the reloaded page to follow ${jobId}`,
  });
  await engine.setScenario({ jobs: { hold: false } });
  return jobId;
}

/** The text of the card's error once it let go of a job the engine kept failing on. */
export const STUCK_JOB_TEXT = '本机引擎一再无法答复这个作业（HTTP 500），已放弃它；请重试，重新开始这一步（job_stuck）';

/** The card that holds the engine job `jobId` in the stored project, if any. */
const cardHolding = (project, jobId) => project.cards.find((card) => card.data.engine_job?.job_id === jobId);

/**
 * The way out of an engine job whose every status request answers 500, through
 * the card's own buttons. `start` makes the card start the job; once the page
 * has polled it, the engine cannot read it any more. The card shows the
 * engine's error and keeps the job; `retry` (the card's button that runs the
 * step again) follows it once more, meets the 500 again, and the card lets
 * the job go, saying so. The engine then runs its jobs on, the abandoned one
 * ends with its result (polled here, not by the page), and `retry` once more
 * makes the card ask the engine for a second job at `startPath`. Resolves to
 * the abandoned job's final record and the requests at `startPath`.
 */
export async function startAfreshPastUnreadableJob({ page, engine, url }, { start, retry, startPath }) {
  const jobId = await heldJobStarted(engine, start);
  await engine.setScenario({ jobs: { hold: true, unreadable: [jobId] } });
  await page.locator('.errbox', { hasText: '作业记录无法读取（job_record_unreadable）' }).waitFor(JOB_WAIT);
  await storedProjectWhen(page, (project) => cardHolding(project, jobId) !== undefined);

  await retry();
  await page.locator('.errbox', { hasText: STUCK_JOB_TEXT }).waitFor(JOB_WAIT);
  await storedProjectWhen(page, (project) => cardHolding(project, jobId) === undefined);
  const firstStarts = await engineRequestsTo(engine, 'POST', startPath);

  await engine.setScenario({ jobs: { hold: false } });
  const abandoned = await waitFor(
    async () => {
      const record = await (await fetch(`${url}/local/jobs/${encodeURIComponent(jobId)}`)).json();
      return record.status === 'succeeded' ? record : undefined;
    },
    { timeoutMs: JOB_WAIT.timeout, what: `${jobId} to succeed` },
  );
  await retry();
  const starts = await engineRequestCount(engine, 'POST', startPath, firstStarts.length + 1);
  return { abandoned, firstStarts, starts };
}

/** The project as the engine keeps it (its datasets, runs and artifacts), read through the test server. */
export async function engineProject(url, pid = SEEDED_PID) {
  const response = await fetch(`${url}/local/projects/${pid}`);
  return response.json();
}

/** The one dataset of `kind` the engine made besides `late` (an abandoned job's), when it made just those two; else undefined. */
export async function datasetBesides(url, kind, late) {
  const made = (await engineProject(url)).datasets.filter((dataset) => dataset.kind === kind).map((dataset) => dataset.dataset_id);
  return made.length === 2 && made.includes(late) ? made.find((id) => id !== late) : undefined;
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

/**
 * A reply of the stand-in platform's rights (a scripted route reply): the
 * controlled databases restricted at L1, whatever the user's records say (as
 * before a grant follows an approval, or after it was withdrawn).
 */
export const RESTRICTED_RIGHTS = {
  body: {
    database_entitlements: { 'mimic-iv': 'restricted', eicu: 'restricted', seer: 'restricted' },
    database_permissions: { 'mimic-iv': 'L1', eicu: 'L1', seer: 'L1' },
    feature_flags: { controlled_rows_delivery_enabled: false, controlled_authorization_required: true },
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

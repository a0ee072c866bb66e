// Runs the built web interface in Chromium against the stand-in platform and
// engine. A test file calls `useBrowser()` once at its top level; each test
// then calls `openApp(t, options)`, which starts its own server (platform,
// engine, files) and browser context and stops both when the test ends.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { REPO_DIR, WEB_DIR, buildWeb } from './build.mjs';
import { startE2eServer } from './serve.mjs';

// playwright-core is a development package of the web interface.
const { chromium } = createRequire(join(WEB_DIR, 'package.json'))('playwright-core');

export const ARTIFACTS_DIR = join(REPO_DIR, 'artifacts', 'e2e');
export const CHROMIUM = process.env.CORVANTA_CHROMIUM || '/usr/bin/chromium';

// Chromium on a closed network: no background connections, no GPU, no sandbox.
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `check` until it gives a value other than undefined/false/null and
// returns that; fails after `timeoutMs` naming `what`.
export async function waitFor(check, { timeoutMs = 5_000, intervalMs = 25, what = 'a condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value !== undefined && value !== false && value !== null) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// The build under test: CORVANTA_E2E_DIST when the runner built it once for
// every file (./run.mjs), else a build of this process's own, removed at exit.
let distPromise = null;
function distDir() {
  if (process.env.CORVANTA_E2E_DIST) return Promise.resolve(process.env.CORVANTA_E2E_DIST);
  distPromise ??= buildWeb().then((dir) => {
    process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
    return dir;
  });
  return distPromise;
}

// A headless Chromium with the arguments above. Headless Chromium hides its
// scrollbars; with `scrollbars: true` they take their room in the layout, as
// in WebKitGTK's windows.
export function launchChromium({ scrollbars = false } = {}) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    timeout: 30_000,
  });
}

let browser = null;

// Launches one browser for the file's tests (Playwright gives it a fresh
// profile directory of its own) and closes it after them. The options are
// those of launchChromium.
export function useBrowser(options = {}) {
  before(async () => {
    await distDir();
    browser = await launchChromium(options);
  });
  after(async () => {
    await browser?.close();
    browser = null;
  });
}

// Starts a server and opens the interface in a fresh browser context.
// Options:
//   platform      the stand-in platform's scenario
//   dataRoot      a folder in which the platform and the engine keep their
//                 state across `restartServices()`, as in `make run`'s data
//                 root (by default neither keeps any)
//   engine        the stand-in engine's scenario
//   storage       local storage of the page's origin before the first load
//                 ({key: value}; objects are stored as JSON)
//   user          shorthand for a stored sign-in: {token, user}
//   colorScheme, reducedMotion, viewport   as for a Playwright context
//   init          a function run in the page before its own script, at every load
//   path          the address to open (default "/"); null opens nothing
// Returns {server, platform, engine, context, page, url, pageErrors,
// restartServices}: `restartServices()` stops the platform and the engine and
// starts them again at the same address, as a second `make run` would (from
// the state they kept in `dataRoot`, else afresh), and puts the new ones into
// the returned object.
export async function openApp(t, options = {}) {
  const serverOptions = {
    distDir: await distDir(),
    platformScenario: options.platform ?? {},
    dataRoot: options.dataRoot ?? null,
    engineScenario: options.engine ?? {},
  };
  let server = await startE2eServer(serverOptions);
  const storage = { ...(options.storage ?? {}) };
  if (options.user) {
    storage['velde.token'] = options.user.token;
    storage['velde.user'] = options.user.user;
  }
  const localStorage = Object.entries(storage).map(([name, value]) => ({
    name,
    value: typeof value === 'string' ? value : JSON.stringify(value),
  }));
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1280, height: 820 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'no-preference',
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
    storageState: { cookies: [], origins: localStorage.length ? [{ origin: server.url, localStorage }] : [] },
  });
  context.setDefaultTimeout(5_000);
  onCleanup(t, async () => {
    await context.close().catch(() => {});
    await server.close();
  });
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  if (options.path !== null) await page.goto(`${server.url}${options.path ?? '/'}`);
  const app = { server, platform: server.platform, engine: server.engine, context, page, url: server.url, pageErrors };
  app.restartServices = async () => {
    await server.close();
    server = await startE2eServer({ ...serverOptions, port: Number(new URL(app.url).port) });
    Object.assign(app, { server, platform: server.platform, engine: server.engine });
  };
  return app;
}

// Saves a picture of the page for people to look at (not compared).
export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS_DIR, `${name}.png`), fullPage: false, animations: 'disabled' });
}

// Keeps a value as JSON among the artifacts (bench/page-storage.mjs reads the finished chain's project).
export function saveArtifact(name, value) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  writeFileSync(join(ARTIFACTS_DIR, `${name}.json`), JSON.stringify(value));
}

// How long one cleanup step may take before the next ones run regardless.
export const CLEANUP_STEP_MS = 15_000;

/**
 * Runs cleanup `steps` last first (what was set up last is undone first: the
 * processes a test started, then the folder they wrote into), each for at
 * most `stepMs`; a step that fails or takes longer keeps none of the others
 * from running. Answers the failures, in the order met.
 */
export async function runCleanups(steps, stepMs = CLEANUP_STEP_MS) {
  const failures = [];
  for (const step of [...steps].reverse()) {
    let timer;
    const late = new Promise((_, fail) => {
      timer = setTimeout(() => fail(new Error(`a cleanup step took more than ${stepMs} ms: ${step.name || String(step)}`)), stepMs);
    });
    try {
      await Promise.race([(async () => step())(), late]);
    } catch (error) {
      failures.push(error);
    } finally {
      clearTimeout(timer);
    }
  }
  return failures;
}

const cleanups = new WeakMap();

/**
 * Undoes `step` when the test `t` ends, with the other steps given here for
 * it, last first (runCleanups); the test fails with the steps that failed,
 * after all have run. Use it, not t.after, for what a test starts or makes:
 * t.after runs its hooks first first, and stops at the first that fails.
 */
export function onCleanup(t, step) {
  let steps = cleanups.get(t);
  if (!steps) {
    steps = [];
    cleanups.set(t, steps);
    t.after(async () => {
      const failures = await runCleanups(steps);
      if (failures.length === 1) throw failures[0];
      if (failures.length > 1) throw new AggregateError(failures, `${failures.length} cleanup steps failed`);
    });
  }
  steps.push(step);
}

// A fresh folder named after `name`, removed when the test ends, once
// everything set up after it (the processes writing into it) is undone;
// removal is tried again for a while should something still write there.
export function tempDir(t, name) {
  const dir = mkdtempSync(join(tmpdir(), `corvanta-${name}-`));
  onCleanup(t, function removeFolder() {
    return rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  return dir;
}

// The requests the platform got for `method path` once there are at least `count`.
export function platformRequests(platform, method, path, count = 1) {
  return waitFor(
    () => {
      const found = platform.requestsTo(method, path);
      return found.length >= count ? found : undefined;
    },
    { what: `${count} × ${method} ${path} at the platform` },
  );
}

// A signed-in user as the sign-in answer gives it, for seeding storage.
export const STORED_USER = {
  token: 'tok_seeded_e2e',
  user: { id: 'usr_lin', email: 'lin@example.com', display_name: '林研究员' },
};

// Selectors of the screens.
export const SIGN_IN_HEADING = '登录 Quillmoor';
export const HOME_HEADING = '我的项目';

// The question the home screen's example button fills in.
export const EXAMPLE_QUESTION = '美国成人腰围与自报冠心病的加权关联';

// Opens the interface with a stored sign-in (openApp's options apply) and
// waits for the home screen.
export async function openHome(t, options = {}) {
  const app = await openApp(t, { user: STORED_USER, ...options });
  await app.page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  return app;
}

// Types an e-mail address and a password into the sign-in form.
export async function fillSignIn(page, email, password) {
  await page.getByLabel('邮箱').fill(email);
  await page.getByLabel('密码').fill(password);
}

// Creates a project through the new-project dialog, then reloads so that the
// home screen shows again (a new project opens at once).
export async function createProject(page, { name = '', question = '' }) {
  await page.getByRole('button', { name: '＋ 新建项目' }).click();
  const dialog = page.getByRole('dialog', { name: '新建项目' });
  await dialog.getByLabel('项目名（可留空，自动取题目前 24 字）').fill(name);
  await dialog.getByLabel('研究问题').fill(question);
  await dialog.getByRole('button', { name: '创建并开始澄清' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.reload();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
}

// An item of the page's local storage (null when there is none).
export function storedItem(page, key) {
  return page.evaluate((k) => window.localStorage.getItem(k), key);
}

// The stored projects, as the page keeps them.
export async function storedProjects(page) {
  return JSON.parse((await storedItem(page, 'velde.projects')) ?? '[]');
}

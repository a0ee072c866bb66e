// Wide datasets in a real browser: for extracts of 10, 200 and 500 columns,
// how long each card from the import check (C05) to the report (C12) takes to
// open, and how much script one interaction on it runs. It prints figures; it
// is not a test.
//
//   node bench/wide-datasets.mjs        (RUNS=5, WIDTHS=10,200,500;
//                                        CARDS=C07,C08 measures only those;
//                                        DIST=dir reuses a build of web/;
//                                        WEBKIT=0 leaves WebKitGTK out;
//                                        CORVANTA_HARDWARE_ACCELERATION=1
//                                        lets it draw with acceleration)
//
// Each width runs in a process of its own whose stand-ins are started with
// STANDIN_EXTRACT_COLUMNS set to it. A project at C05 is walked in Chromium on
// the paid path to a finished report, and the stored projects are kept as each
// card comes on screen. Then, for each card and run, that state is stored
// again, the project is opened from the home screen and
//   open         the milliseconds from the click on "打开" until the card
//                shows what it read and the frame after it has painted;
//   interaction  the card's usual edit: in Chromium the script it ran until
//                two frames later (CDP Performance ScriptDuration); in
//                WebKitGTK (MiniBrowser driven by WebKitWebDriver on a virtual
//                display, with the shell's script-engine setting, and drawing
//                without hardware acceleration as the shell does unless
//                CORVANTA_HARDWARE_ACCELERATION asks for it) the milliseconds
//                the page spends in the event, the save and the render it
//                causes included.
// Without hardware acceleration WebKitGTK paints on the page's own thread, so
// the open time is the page's script, style, layout and paint; with it, the
// compositor's frames (software GL on a virtual display) come on top.
// C10 is left out: it follows the runs, which have ended by then, so it hands
// over to C11 at once; it shows runs, not columns.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { buildWeb } from '../tests/e2e/build.mjs';
import { STORED_USER, launchChromium } from '../tests/e2e/harness.mjs';
import { devScenario, seededCard, seededProject } from '../tests/e2e/pages.mjs';
import { startE2eServer } from '../tests/e2e/serve.mjs';
import { fromImportToReport } from '../tests/e2e/walk.mjs';
import { HARDWARE_ACCELERATION, miniBrowserInstalled, openMiniBrowser } from '../tests/webkit/minibrowser.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const WIDTHS = (process.env.WIDTHS ?? '10,200,500').split(',').map(Number);
const DATASET = 'ds_wide_bench';
const WAIT = { timeout: 120_000 };
const WEBKIT = process.env.WEBKIT !== '0' && miniBrowserInstalled();

// Each card: what shows that it has read what it needs, and its usual edit
// (after the setup, when there is one).
const ALL_CARDS = [
  { code: 'C05', ready: ['.dbody h4', 'PROFILE_SUMMARY'], edit: 'tick the acknowledgement', act: { click: '.dfoot .ck input' } },
  { code: 'C13', ready: ['[data-testid="paywall-estimate-line"]', '¥'], edit: 'tick the consent', act: { click: '.dfoot .ck input' } },
  { code: 'C06', ready: ['.dbody .note', 'PROTECTED_ROLES'], edit: 'switch one rule', act: { click: 'input[aria-label="启用 CL08"]' } },
  { code: 'C07', ready: ['.optcard.on', ''], edit: "set one column's method", act: { select: 'select[aria-label$="的插补方法"]', value: 'IM02' } },
  { code: 'C08', ready: ['[data-testid="table1"]', ''], edit: 'tick one figure', setup: { tab: '分布', shown: '.describe-tabs ~ .figgrid .fig' }, act: { click: '.describe-tabs ~ .figgrid .fig:nth-child(5) input' } },
  { code: 'C09', ready: ['.dbody h4', 'COLUMN_ROLES'], edit: 'set the group role', act: { select: '#role-group', value: 'sex' } },
  { code: 'C11', ready: ['.steptab', ''], edit: 'tick one figure', act: { click: '.figgrid .fig:nth-child(2) input' } },
  { code: 'C12', ready: ['.dbody', '已生成 · report_version v1'], edit: 'switch one report setting', act: { click: '.dbody label.ck input' } },
];
const CARDS = process.env.CARDS ? ALL_CARDS.filter((card) => process.env.CARDS.split(',').includes(card.code)) : ALL_CARDS;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// ---------------------------------------------------------------- in the page (both browsers)

// Clicks "打开" on the home screen; the milliseconds until `ready` holds and the next frame has painted.
function openAndTime([selector, text]) {
  return new Promise((done) => {
    const ready = () => [...document.querySelectorAll(selector)].some((element) => element.textContent.includes(text));
    const start = performance.now();
    const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
    const check = () => (ready() ? painted() : requestAnimationFrame(check));
    [...document.querySelectorAll('.proj-card button')].find((button) => button.textContent.includes('打开')).click();
    check();
  });
}

// Does the edit; the milliseconds spent in it (the handlers, the save and the
// render they cause run before the event returns), once two frames and a
// moment for what follows (effects) have passed.
function editAndTime({ click, select, value }) {
  return new Promise((done) => {
    const start = performance.now();
    if (click) document.querySelector(click).click();
    else {
      const element = document.querySelector(select);
      element.value = value;
      element.dispatchEvent(new Event('change', { bubbles: true }));
    }
    const spent = performance.now() - start;
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(spent), 50)));
  });
}

// Waits until an element matches `selector`; clicks the tab named `tab` first when given.
function shown({ selector, tab }) {
  return new Promise((done, fail) => {
    if (tab) [...document.querySelectorAll('[role="tab"]')].find((button) => button.textContent.startsWith(tab)).click();
    const deadline = performance.now() + 60_000;
    const check = () => {
      if (document.querySelector(selector)) done(true);
      else if (performance.now() > deadline) fail(new Error(`nothing matches ${selector}`));
      else setTimeout(check, 20);
    };
    check();
  });
}

function storeProjects(text) {
  localStorage.setItem('velde.projects', text);
}

// ---------------------------------------------------------------- the browsers

// Chromium through Playwright; the edit counts the script Chromium reports.
async function chromiumDriver(context) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptMs = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value * 1000;
  return {
    page,
    run: (fn, arg) => page.evaluate(fn, arg),
    goto: (url) => page.goto(url),
    async edit(act) {
      const before = await scriptMs();
      await page.evaluate(editAndTime, act);
      return (await scriptMs()) - before;
    },
    close: async () => {},
  };
}

// MiniBrowser (WebKitGTK, as the shell embeds it); the edit counts the
// milliseconds the page spends in it.
async function webkitDriver() {
  const browser = await openMiniBrowser();
  return { ...browser, edit: (act) => browser.run(editAndTime, act) };
}

// ---------------------------------------------------------------- one width

// A project whose delivered package is ready to import at C05.
function projectAtImport() {
  return seededProject({
    name: '宽表研究',
    stage: 'dataset_ready',
    cards: [
      seededCard({ id: 'card_c04', kind: 'download_location', stage: 'dataset_quoted', status: 'superseded', title: 'C04 交付包下载', data: { dataset_id: DATASET } }),
      seededCard({ id: 'card_c05', kind: 'import_check', stage: 'dataset_ready', title: 'C05 导入校验', data: { dataset_id: DATASET, platform_dataset_id: DATASET } }),
    ],
  });
}

async function signIn(driver, url, projects) {
  await driver.goto(`${url}/__blank`);
  await driver.run(
    ({ user, stored }) => {
      localStorage.setItem('velde.token', user.token);
      localStorage.setItem('velde.user', JSON.stringify(user.user));
      localStorage.setItem('velde.projects', stored);
    },
    { user: STORED_USER, stored: JSON.stringify(projects) },
  );
}

// Walks the project from C05 to a finished report; the stored projects as each card came on screen, by card code.
async function walk(page, url) {
  const states = {};
  const seen = async (code) => {
    states[code] = await page.evaluate(() => localStorage.getItem('velde.projects'));
  };
  await page.goto(url);
  await page.locator('.proj-card').getByRole('button', { name: '打开' }).click();
  await page.locator('.dfoot button', { hasText: '导入到本机引擎' }).click();
  await page.locator('.dfoot input[type="checkbox"]').waitFor(WAIT);
  await fromImportToReport(page, true, seen);
  return states;
}

// Each card's median open time and edit, opened from the stored states.
async function measureCards(driver, url, states) {
  const figures = [];
  for (const card of CARDS) {
    const open = [];
    const edit = [];
    // A first round of each, so that the timed ones pay no start-up costs.
    for (let run = 0; run <= RUNS; run += 1) {
      await driver.run(storeProjects, states[card.code]);
      await driver.goto(url);
      await driver.run(shown, { selector: '.proj-card button' });
      const opened = await driver.run(openAndTime, card.ready);
      if (card.setup) await driver.run(shown, { selector: card.setup.shown, tab: card.setup.tab });
      await driver.run(shown, { selector: card.act.click ?? card.act.select });
      const edited = await driver.edit(card.act);
      if (run > 0) {
        open.push(opened);
        edit.push(edited);
      }
    }
    figures.push({ code: card.code, edit: card.edit, open: median(open), script: median(edit), stored: states[card.code].length });
  }
  return figures;
}

// One width, in this process: the figures of each browser as JSON on standard output.
async function measureWidth(dist) {
  const platform = devScenario();
  platform.delivery = { ...(platform.delivery ?? {}), datasets: { [DATASET]: { polls: [{ status: 'succeeded', delivery_status: 'delivered', progress: 1 }] } } };
  const server = await startE2eServer({ distDir: dist, platformScenario: platform });
  const browser = await launchChromium();
  const results = {};
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
    context.setDefaultTimeout(60_000);
    const chromium = await chromiumDriver(context);
    await signIn(chromium, server.url, [projectAtImport()]);
    const states = await walk(chromium.page, `${server.url}/`);
    results.chromium = await measureCards(chromium, `${server.url}/`, states);
    await browser.close();
    if (WEBKIT) {
      const webkit = await webkitDriver();
      try {
        await signIn(webkit, server.url, []);
        results.webkit = await measureCards(webkit, `${server.url}/`, states);
      } finally {
        await webkit.close();
      }
    }
    return results;
  } finally {
    await browser.close();
    await server.close();
  }
}

function runChild(width, dist) {
  return new Promise((done, reject) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--width', String(width), '--dist', dist], {
      env: { ...process.env, STANDIN_EXTRACT_COLUMNS: String(width) },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let output = '';
    child.stdout.setEncoding('utf8').on('data', (text) => (output += text));
    child.once('exit', (code) => (code === 0 ? done(JSON.parse(output)) : reject(new Error(`width ${width}: exit ${code}`))));
  });
}

function printTable(title, results, browser) {
  console.log(title);
  console.log(`  card  edit                          ${WIDTHS.map((w) => `${String(w).padStart(4)} cols: open / interaction`).join('   ')}`);
  CARDS.forEach((card, i) => {
    const cells = WIDTHS.map((w) => `${results[w][browser][i].open.toFixed(0).padStart(14)} / ${results[w][browser][i].script.toFixed(1).padStart(11)}`);
    console.log(`  ${card.code}   ${card.edit.padEnd(30)}${cells.join('   ')}`);
  });
}

const { values } = parseArgs({ options: { width: { type: 'string' }, dist: { type: 'string' } } });
if (values.width !== undefined) {
  process.stdout.write(JSON.stringify(await measureWidth(values.dist)));
} else {
  const dist = process.env.DIST ?? mkdtempSync(join(tmpdir(), 'corvanta-bench-web-'));
  try {
    if (process.env.DIST === undefined) await buildWeb(dist);
    const results = {};
    for (const width of WIDTHS) results[width] = await runChild(width, dist);
    printTable(`wide datasets, Chromium, median of ${RUNS} (open: ms from the click to the painted card; interaction: ms of script)`, results, 'chromium');
    if (WEBKIT) printTable(`wide datasets, WebKitGTK ${HARDWARE_ACCELERATION ? 'with' : 'without'} hardware acceleration, median of ${RUNS} (open: as above; interaction: ms in the event, save and render)`, results, 'webkit');
    console.log(`  stored characters of the project at ${CARDS.at(-1).code}: ${WIDTHS.map((w) => `${w} cols ${results[w].chromium.at(-1).stored.toLocaleString('en-US')}`).join(' · ')}`);
  } finally {
    if (process.env.DIST === undefined) rmSync(dist, { recursive: true, force: true });
  }
}

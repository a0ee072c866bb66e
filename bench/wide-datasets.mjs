// Wide datasets in a real browser: for extracts of 10, 200 and 500 columns,
// how long each card from the import check (C05) to the report (C12) takes to
// open, and how much script one interaction on it runs. It prints figures; it
// is not a test.
//
//   node bench/wide-datasets.mjs        (RUNS=5, WIDTHS=10,200,500;
//                                        DIST=dir reuses a build of web/)
//
// Each width runs in a process of its own whose stand-ins are started with
// STANDIN_EXTRACT_COLUMNS set to it. A project at C05 is walked on the paid
// path to a finished report, and the stored projects are kept as each card
// comes on screen. Then, for each card and run, that state is stored again,
// the project is opened from the home screen and
//   open         the milliseconds from the click on "打开" until the card
//                shows what it read and the frame after it has painted;
//   interaction  the script Chromium ran (CDP Performance ScriptDuration)
//                for the card's usual edit, until two frames later.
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
import {
  acceptImport,
  chooseAnalysisPath,
  chooseMethods,
  cleanData,
  describeData,
  generateReport,
  impute,
  readResults,
} from '../tests/e2e/walk.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const WIDTHS = (process.env.WIDTHS ?? '10,200,500').split(',').map(Number);
const DATASET = 'ds_wide_bench';
const WAIT = { timeout: 120_000 };

// Each card: what shows that it has read what it needs, and its usual edit
// (the setup, when there is one, runs before the count starts).
const CARDS = [
  { code: 'C05', ready: ['.dbody h4', 'PROFILE_SUMMARY'], edit: 'tick the acknowledgement', act: { click: '.dfoot .ck input' } },
  { code: 'C13', ready: ['[data-testid="paywall-estimate-line"]', '¥'], edit: 'tick the consent', act: { click: '.dfoot .ck input' } },
  { code: 'C06', ready: ['.dbody .note', 'PROTECTED_ROLES'], edit: 'switch one rule', act: { click: 'input[aria-label="启用 CL08"]' } },
  { code: 'C07', ready: ['.optcard.on', ''], edit: "set one column's method", act: { select: 'select[aria-label$="的插补方法"]', value: 'IM02' } },
  { code: 'C08', ready: ['[data-testid="table1"]', ''], edit: 'tick one figure', setup: { tab: '分布' }, act: { click: '.describe-tabs ~ .figgrid .fig:nth-child(5) input' } },
  { code: 'C09', ready: ['.dbody h4', 'COLUMN_ROLES'], edit: 'set the group role', act: { select: '#role-group', value: 'sex' } },
  { code: 'C11', ready: ['.steptab', ''], edit: 'tick one figure', act: { click: '.figgrid .fig:nth-child(2) input' } },
  { code: 'C12', ready: ['.dbody', '已生成 · report_version v1'], edit: 'switch one report setting', act: { click: '.dbody label.ck input' } },
];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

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
  await acceptImport(page, seen);
  await chooseAnalysisPath(page, true, seen);
  await cleanData(page, true, seen);
  await impute(page, true, seen);
  await describeData(page, true, seen);
  await chooseMethods(page, true, seen);
  await readResults(page, true, seen);
  await generateReport(page, true, seen);
  return states;
}

// Milliseconds from the click that opens the stored project until `ready` holds and the next frame has painted.
async function timeToOpen(page, url, stored, [selector, text]) {
  await page.evaluate((value) => localStorage.setItem('velde.projects', value), stored);
  await page.goto(url);
  await page.locator('.proj-card').getByRole('button', { name: '打开' }).waitFor();
  return page.evaluate(([sel, txt]) => new Promise((done) => {
    const ready = () => [...document.querySelectorAll(sel)].some((element) => element.textContent.includes(txt));
    const start = performance.now();
    const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
    const check = () => (ready() ? painted() : requestAnimationFrame(check));
    [...document.querySelectorAll('.proj-card button')].find((button) => button.textContent.includes('打开')).click();
    check();
  }), [selector, text]);
}

// Does the edit in the page and waits two frames and a moment for what follows it (saving, effects).
function act(page, { click, select, value }) {
  return page.evaluate(([clickAt, selectAt, chosen]) => new Promise((done) => {
    if (clickAt) document.querySelector(clickAt).click();
    else {
      const element = document.querySelector(selectAt);
      element.value = chosen;
      element.dispatchEvent(new Event('change', { bubbles: true }));
    }
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));
  }), [click, select, value]);
}

// Milliseconds of script Chromium ran for the card's edit.
async function interactionScript(page, cdp, card) {
  if (card.setup?.tab) {
    await page.getByRole('tab', { name: card.setup.tab }).click();
    await page.locator('.describe-tabs ~ .figgrid .fig').first().waitFor();
  }
  const selector = card.act.click ?? card.act.select;
  await page.locator(selector).first().waitFor({ state: 'attached' });
  const scriptSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;
  const before = await scriptSeconds();
  await act(page, card.act);
  return (await scriptSeconds() - before) * 1000;
}

// One width, in this process: the figures of each card as JSON on standard output.
async function measureWidth(width, dist) {
  const platform = devScenario();
  platform.delivery = { ...(platform.delivery ?? {}), datasets: { [DATASET]: { polls: [{ status: 'succeeded', delivery_status: 'delivered', progress: 1 }] } } };
  const server = await startE2eServer({ distDir: dist, platformScenario: platform });
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
    context.setDefaultTimeout(60_000);
    const page = await context.newPage();
    await page.goto(`${server.url}/__blank`);
    await page.evaluate(({ user, project }) => {
      localStorage.setItem('velde.token', user.token);
      localStorage.setItem('velde.user', JSON.stringify(user.user));
      localStorage.setItem('velde.projects', JSON.stringify([project]));
    }, { user: STORED_USER, project: projectAtImport() });
    const states = await walk(page, `${server.url}/`);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const figures = [];
    for (const card of CARDS) {
      const open = [];
      const script = [];
      // A first round of each, so that the timed ones pay no start-up costs.
      for (let run = 0; run <= RUNS; run += 1) {
        const opened = await timeToOpen(page, `${server.url}/`, states[card.code], card.ready);
        const ran = await interactionScript(page, cdp, card);
        if (run > 0) {
          open.push(opened);
          script.push(ran);
        }
      }
      figures.push({ code: card.code, edit: card.edit, open: median(open), script: median(script), stored: states[card.code].length });
    }
    return figures;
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

const { values } = parseArgs({ options: { width: { type: 'string' }, dist: { type: 'string' } } });
if (values.width !== undefined) {
  process.stdout.write(JSON.stringify(await measureWidth(Number(values.width), values.dist)));
} else {
  const dist = process.env.DIST ?? mkdtempSync(join(tmpdir(), 'corvanta-bench-web-'));
  try {
    if (process.env.DIST === undefined) await buildWeb(dist);
    const results = {};
    for (const width of WIDTHS) results[width] = await runChild(width, dist);
    console.log(`wide datasets, Chromium, median of ${RUNS} (open: ms from the click to the painted card; interaction: ms of script)`);
    console.log(`  card  edit                          ${WIDTHS.map((w) => `${String(w).padStart(4)} cols: open / interaction`).join('   ')}`);
    CARDS.forEach((card, i) => {
      const cells = WIDTHS.map((w) => `${results[w][i].open.toFixed(0).padStart(14)} / ${results[w][i].script.toFixed(1).padStart(11)}`);
      console.log(`  ${card.code}   ${card.edit.padEnd(30)}${cells.join('   ')}`);
    });
    console.log(`  stored characters of the project at C12: ${WIDTHS.map((w) => `${w} cols ${results[w].at(-1).stored.toLocaleString('en-US')}`).join(' · ')}`);
  } finally {
    if (process.env.DIST === undefined) rmSync(dist, { recursive: true, force: true });
  }
}

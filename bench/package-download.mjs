// The delivery card's in-page package download in real browsers: a large
// package from the stand-in platform on loopback, with forced stalls that the
// page must sit out (20 s each) and resume with Range requests, beside curl
// fetching the same endpoint in the same run; and the peak memory of the
// browser's processes beside the package size, in Chromium (Playwright) and
// in WebKitGTK (MiniBrowser through WebKitWebDriver on a virtual display,
// with the shell's web-view settings). It prints figures; it is not a test.
//
//   node bench/package-download.mjs     (SIZE_MB=256, STALLS=2 by default;
//                                        CHROMIUM=0 or WEBKIT=0 leaves one out;
//                                        CHUNK_DELAY_MS=1 makes the stand-in
//                                        wait 1 ms after each 64 KiB, about
//                                        the pace of a fast network)
//
// To compare speed with curl, run it without stalls, so that the page's time
// is all reading, checking and handing over:
//   STALLS=0 node bench/package-download.mjs
//   STALLS=0 SIZE_MB=128 node bench/package-download.mjs
// "curl" is the same endpoint fetched by curl in the same run; "page, end to
// end" is from the click to the verified package handed to the browser. With
// stalls, "page, stalls aside" takes the forced waits (20 s each) off.
// The memory is the resident memory of the browser's processes, the peak
// beside the moment before the click, and at that peak what each kind of
// process added. On loopback the stand-in sends faster than the page reads;
// WebKitGTK then holds what is still to be read in the page's process.
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildWeb } from '../tests/e2e/build.mjs';
import { STORED_USER, launchChromium } from '../tests/e2e/harness.mjs';
import { startE2eServer } from '../tests/e2e/serve.mjs';
import { HARDWARE_ACCELERATION, miniBrowserInstalled, openMiniBrowser } from '../tests/webkit/minibrowser.mjs';
import { WebDriverPage } from '../tests/webkit/webdriver.mjs';

const SIZE = Number(process.env.SIZE_MB ?? 256) * 1024 * 1024;
const STALLS = Number(process.env.STALLS ?? 2);
const STALL_MS = 20_000;
const DATASET = 'ds_bench';
const MB = 1024 * 1024;
const WEBKIT = process.env.WEBKIT !== '0' && miniBrowserInstalled();

const at = new Date().toISOString();
const card = (fields) => ({
  status: 'awaiting_user', blocking: true, allowChat: false, data: {}, estCostCny: null, chargedCny: null,
  chargedSource: 'none', createdAt: at, resolvedAt: null, ...fields,
});
const project = {
  id: 'prj_bench001', name: '取包基准', question: '', stage: 'dataset_quoted', createdAt: at, updatedAt: at,
  chargedCny: 0, messages: [], decisions: [],
  cards: [card({ id: 'card_c04', kind: 'download_location', stage: 'dataset_quoted', title: 'C04 交付包下载', data: { dataset_id: DATASET } })],
};

// Each stall comes after an equal share of the package; the answer that
// completes it is sent at the pace asked for.
const content = [
  ...Array.from({ length: STALLS }, () => ({ cutAfter: Math.floor(SIZE / (STALLS + 1)), then: 'stall' })),
  { chunkDelayMs: Number(process.env.CHUNK_DELAY_MS ?? 0) },
];

// Resident memory of the browser processes this one started (ps reads it
// from /proc), in bytes by kind: Chromium's process type (the browser itself
// has none: "chromium"), WebKit's process names (WebKitWebProces[s] is the
// page, WebKitNetworkPr[ocess] loads and keeps package objects).
function browserMemory(named) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss=,comm=,args='], { encoding: 'utf8' });
  const rows = out.trim().split('\n').map((line) => {
    const [pid, ppid, rss, comm, ...args] = line.trim().split(/\s+/);
    return { pid: Number(pid), ppid: Number(ppid), rss: Number(rss) * 1024, comm, args: args.join(' ') };
  });
  const family = new Set([process.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const { pid, ppid } of rows) {
      if (family.has(ppid) && !family.has(pid)) {
        family.add(pid);
        grew = true;
      }
    }
  }
  const byKind = {};
  for (const { pid, rss, comm, args } of rows) {
    if (!family.has(pid) || !named.test(comm)) continue;
    const kind = /--type=(\S+)/.exec(args)?.[1] ?? comm;
    byKind[kind] = (byKind[kind] ?? 0) + rss;
  }
  return byKind;
}

const sum = (byKind) => Object.values(byKind).reduce((a, b) => a + b, 0);
const mb = (bytes) => `${(bytes / MB).toFixed(0)} MB`;

const dist = mkdtempSync(join(tmpdir(), 'corvanta-bench-web-'));
const server = await startE2eServer({
  distDir: dist,
  platformScenario: { delivery: { datasets: { [DATASET]: { package: { bytes: SIZE }, polls: [{ status: 'succeeded', delivery_status: 'delivered' }] } } } },
});

// Opens the project's C04 in `page` (a Playwright page or a WebDriverPage),
// downloads the package with "下载数据包" while sampling the memory of the
// browser's processes whose names match `named`, and prints the figures.
async function downloadAndMeasure(label, page, named) {
  server.platform.state.delivery.content = structuredClone(content);
  await page.locator('.proj-card', { hasText: project.name }).getByRole('button', { name: '打开' }).click();
  await page.getByTestId('delivery-ready').waitFor({ timeout: 30_000 });

  const baseline = browserMemory(named);
  let peak = baseline;
  const sampler = setInterval(() => {
    const now = browserMemory(named);
    if (sum(now) > sum(peak)) peak = now;
  }, 100);
  const started = Date.now();
  await page.locator('.dfoot').getByRole('button', { name: '下载数据包', exact: true }).click();
  await page.getByText('sha256 校验通过 · 已交给浏览器保存。').waitFor({ timeout: 600_000 });
  const pageMs = Date.now() - started;
  clearInterval(sampler);

  const activeMs = pageMs - STALLS * STALL_MS;
  const above = sum(peak) - sum(baseline);
  const split = Object.keys(peak)
    .map((kind) => [kind, peak[kind] - (baseline[kind] ?? 0)])
    .filter(([, grown]) => Math.abs(grown) >= MB)
    .sort((a, b) => b[1] - a[1])
    .map(([kind, grown]) => `${kind} ${grown >= 0 ? '+' : ''}${mb(grown)}`);
  console.log(label);
  console.log(`  page, end to end   ${(pageMs / 1000).toFixed(2)} s  ${(SIZE / MB / (pageMs / 1000)).toFixed(1)} MB/s (stalls, resumes, sha256, hand-over)`);
  console.log(`  page, stalls aside ${(activeMs / 1000).toFixed(2)} s  ${(SIZE / MB / (activeMs / 1000)).toFixed(1)} MB/s`);
  console.log(`  browser memory     peak ${mb(sum(peak))}, ${mb(above)} above the ${mb(sum(baseline))} before the download (${(above / SIZE).toFixed(2)} × the package)`);
  console.log(`  at the peak        ${split.join(', ')}`);
}

// Chromium through Playwright; it saves the download itself.
async function chromium() {
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    await context.addInitScript(
      ([user, stored]) => {
        if (localStorage.getItem('velde.projects') !== null) return;
        localStorage.setItem('velde.token', user.token);
        localStorage.setItem('velde.user', JSON.stringify(user.user));
        localStorage.setItem('velde.projects', JSON.stringify(stored));
      },
      [STORED_USER, [project]],
    );
    const page = await context.newPage();
    await page.goto(server.url);
    const saved = page.waitForEvent('download', { timeout: 600_000 });
    await downloadAndMeasure('Chromium', page, /chrom/i);
    await saved;
  } finally {
    await browser.close();
  }
}

// MiniBrowser (WebKitGTK as the shell embeds it), which saves the download
// into a download folder of this run's own.
async function webkit() {
  const home = mkdtempSync(join(tmpdir(), 'corvanta-bench-webkit-'));
  writeFileSync(join(home, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${home}"\n`);
  const browser = await openMiniBrowser({ env: { XDG_CONFIG_HOME: home } });
  try {
    await browser.goto(`${server.url}/__blank`);
    await browser.run(
      ({ user, stored }) => {
        localStorage.setItem('velde.token', user.token);
        localStorage.setItem('velde.user', JSON.stringify(user.user));
        localStorage.setItem('velde.projects', stored);
      },
      { user: STORED_USER, stored: JSON.stringify([project]) },
    );
    await browser.goto(server.url);
    await downloadAndMeasure(
      `WebKitGTK (MiniBrowser, ${HARDWARE_ACCELERATION ? 'with' : 'without'} hardware acceleration)`,
      new WebDriverPage(browser.session, { defaultTimeout: 30_000 }),
      /^(WebKit|MiniBrowser)/,
    );
  } finally {
    await browser.close();
    rmSync(home, { recursive: true, force: true });
  }
}

try {
  await buildWeb(dist);
  const contentUrl = `${server.url}/api/research/datasets/${DATASET}/download/content`;
  // curl runs beside this process's server, so it must not block the loop.
  const run = promisify(execFile);
  // Warm the stand-in's package once, so neither side pays for making it.
  await run('curl', ['-s', '-o', '/dev/null', '-H', 'Authorization: Bearer bench', '-H', 'Range: bytes=0-0', contentUrl]);
  const curl = (
    await run('curl', ['-s', '-o', '/dev/null', '-H', 'Authorization: Bearer bench', '-w', '%{time_total} %{size_download}', contentUrl])
  ).stdout.split(' ');
  const curlSeconds = Number(curl[0]);
  const pace = content.at(-1).chunkDelayMs > 0 ? `, ${content.at(-1).chunkDelayMs} ms after each 64 KiB` : '';
  console.log(`package            ${(SIZE / MB).toFixed(0)} MB, ${STALLS} forced stall(s) of ${STALL_MS / 1000} s${pace}`);
  console.log(`curl               ${curlSeconds.toFixed(2)} s  ${(Number(curl[1]) / MB / curlSeconds).toFixed(1)} MB/s`);
  if (process.env.CHROMIUM !== '0') await chromium();
  if (WEBKIT) await webkit();
} finally {
  await server.close();
  rmSync(dist, { recursive: true, force: true });
}

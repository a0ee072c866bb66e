// The delivery card's in-page package download in a real browser: a large
// package from the stand-in platform on loopback, with forced stalls that the
// page must sit out (20 s each) and resume with Range requests, beside curl
// fetching the same endpoint in the same run; and the page's peak memory
// beside the package size. It prints figures; it is not a test.
//
//   node bench/package-download.mjs     (SIZE_MB=256, STALLS=2 by default)
//
// To compare speed with curl, run it without stalls, so that the page's time
// is all reading, checking and handing over:
//   STALLS=0 node bench/package-download.mjs
//   STALLS=0 SIZE_MB=128 node bench/package-download.mjs
// "curl" is the same endpoint fetched by curl in the same run; "page, end to
// end" is from the click to the verified package handed to the browser. With
// stalls, "page, stalls aside" takes the forced waits (20 s each) off.
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildWeb } from '../tests/e2e/build.mjs';
import { STORED_USER, launchChromium } from '../tests/e2e/harness.mjs';
import { startE2eServer } from '../tests/e2e/serve.mjs';

const SIZE = Number(process.env.SIZE_MB ?? 256) * 1024 * 1024;
const STALLS = Number(process.env.STALLS ?? 2);
const STALL_MS = 20_000;
const DATASET = 'ds_bench';
const MB = 1024 * 1024;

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

// Each stall comes after an equal share of the package.
const content = Array.from({ length: STALLS }, () => ({ cutAfter: Math.floor(SIZE / (STALLS + 1)), then: 'stall' }));

// Resident memory of the browser (the Chromium processes this one started), in bytes.
function browserRss() {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss=,comm='], { encoding: 'utf8' });
  const rows = out.trim().split('\n').map((line) => line.trim().split(/\s+/));
  const family = new Set([process.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of rows.map(([a, b]) => [Number(a), Number(b)])) {
      if (family.has(parent) && !family.has(child)) {
        family.add(child);
        grew = true;
      }
    }
  }
  return rows
    .filter(([pid, , , name]) => family.has(Number(pid)) && /chrom/i.test(name))
    .reduce((sum, [, , rss]) => sum + Number(rss) * 1024, 0);
}

const dist = mkdtempSync(join(tmpdir(), 'corvanta-bench-web-'));
const server = await startE2eServer({
  distDir: dist,
  platformScenario: { delivery: { datasets: { [DATASET]: { package: { bytes: SIZE }, polls: [{ status: 'succeeded', delivery_status: 'delivered' }] } } } },
});
const browser = await launchChromium();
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
  server.platform.state.delivery.content = structuredClone(content);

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
  await page.locator('.proj-card', { hasText: project.name }).getByRole('button', { name: '打开' }).click();
  await page.getByTestId('delivery-ready').waitFor({ timeout: 30_000 });

  const baseline = browserRss();
  let peak = baseline;
  const sampler = setInterval(() => (peak = Math.max(peak, browserRss())), 100);
  const started = Date.now();
  const saved = page.waitForEvent('download', { timeout: 600_000 });
  await page.locator('.dfoot').getByRole('button', { name: '下载数据包', exact: true }).click();
  await page.getByText('sha256 校验通过 · 已交给浏览器保存。').waitFor({ timeout: 600_000 });
  const pageMs = Date.now() - started;
  await saved;
  clearInterval(sampler);

  const curlSeconds = Number(curl[0]);
  const activeMs = pageMs - STALLS * STALL_MS;
  console.log(`package            ${(SIZE / MB).toFixed(0)} MB, ${STALLS} forced stall(s) of ${STALL_MS / 1000} s`);
  console.log(`curl               ${curlSeconds.toFixed(2)} s  ${(Number(curl[1]) / MB / curlSeconds).toFixed(1)} MB/s`);
  console.log(`page, end to end   ${(pageMs / 1000).toFixed(2)} s  ${(SIZE / MB / (pageMs / 1000)).toFixed(1)} MB/s (stalls, resumes, sha256, hand-over)`);
  console.log(`page, stalls aside ${(activeMs / 1000).toFixed(2)} s  ${(SIZE / MB / (activeMs / 1000)).toFixed(1)} MB/s`);
  console.log(`browser memory     peak ${(peak / MB).toFixed(0)} MB, ${((peak - baseline) / MB).toFixed(0)} MB above the ${(baseline / MB).toFixed(0)} MB before the download (${((peak - baseline) / SIZE).toFixed(2)} × the package)`);
} finally {
  await browser.close();
  await server.close();
  rmSync(dist, { recursive: true, force: true });
}

// The delivery package fetched by the desktop app itself, in the real shell
// (the walk build, its main window driven through WebKitWebDriver) against
// the stand-in platform on loopback: from the click on "下载数据包" to the
// checked, read-only file in the project's directory, with and without
// forced stalls (20 s each, sat out and resumed); beside curl on the same
// endpoint (to nothing, and to a file beside the shell's), and beside the page's own way in WebKitGTK
// (bench/package-download.mjs, run for the same size). The memory is the
// resident memory of the shell's processes (the shell, its web and network
// processes; the engine runs in a group of its own), the peak above the
// moment before the click. It prints figures; it is not a test.
//
//   make build-walk && node bench/package-download-shell.mjs
//     SIZES_MB=256,1024       package sizes (default 256 and 1024, and 4096
//                             when the temporary folder has room for it)
//     STALLS=2                forced stalls of the runs with stalls (0: none)
//     PAGE_MAX_MB=1024        the page's way runs up to this size (it holds
//                             about twice the package in memory); 0 leaves it out
// Without a display it runs itself again on a virtual one.
import { execFile, spawnSync } from 'node:child_process';
import { readFileSync, rmSync, statfsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { STORED_USER } from '../tests/e2e/harness.mjs';
import { SEEDED_PID, openFromHome, seededCard, seededProject } from '../tests/e2e/pages.mjs';
import { openShell, signInWithProjects } from '../tests/webkit/shell.mjs';

if (!process.env.DISPLAY) {
  const again = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

const MB = 1024 * 1024;
const RANGE = 8 * MB;
const STALL_MS = 20_000;
const STALLS = Number(process.env.STALLS ?? 2);
const PAGE_MAX_MB = Number(process.env.PAGE_MAX_MB ?? 1024);
const DATASET = 'ds_bench';
const DIR = `projects/${SEEDED_PID}/datasets/pkg_${DATASET}/`;
const CONTENT_PATH = `/research/datasets/${DATASET}/download/content`;
const run = promisify(execFile);

// The platform keeps the package in memory and the shell writes it to the temporary folder.
function sizes() {
  if (process.env.SIZES_MB) return process.env.SIZES_MB.split(',').map(Number);
  const { bavail, bsize } = statfsSync(tmpdir());
  return bavail * bsize > 2 * 4096 * MB ? [256, 1024, 4096] : [256, 1024];
}

const project = seededProject({
  name: '取包基准',
  stage: 'dataset_quoted',
  cards: [seededCard({ id: 'card_c04', kind: 'download_location', stage: 'dataset_quoted', title: 'C04 交付包下载', data: { dataset_id: DATASET } })],
});

// Stalls after half a range, spread evenly over the package's ranges; every other request is answered in full.
function contentSteps(size, stalls) {
  const ranges = Math.ceil(size / RANGE);
  const steps = [];
  for (let stall = 1; stall <= stalls; stall += 1) {
    while (steps.length < Math.floor((ranges * stall) / (stalls + 1))) steps.push({});
    steps.push({ cutAfter: RANGE / 2, then: 'stall' });
  }
  return steps;
}

// Resident memory in bytes of each of `pids`, by process name.
function memoryOf(pids) {
  const byName = {};
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? String(pid);
      const rss = Number(/^VmRSS:\s*(\d+) kB$/m.exec(status)?.[1] ?? 0) * 1024;
      byName[name] = (byName[name] ?? 0) + rss;
    } catch {
      // The process ended meanwhile.
    }
  }
  return byName;
}

const sum = (byName) => Object.values(byName).reduce((a, b) => a + b, 0);
const mb = (bytes) => `${(bytes / MB).toFixed(0)} MB`;
const speed = (bytes, ms) => `${(ms / 1000).toFixed(2)} s  ${(bytes / MB / (ms / 1000)).toFixed(1)} MB/s`;

// One download in a fresh shell, with its own data root: seconds and memory.
async function shellRun(size, stalls) {
  const cleanups = [];
  const t = { after: (cleanup) => cleanups.push(cleanup) };
  try {
    const scenario = { delivery: { datasets: { [DATASET]: { package: { bytes: size }, polls: [{ status: 'succeeded', delivery_status: 'delivered' }] } }, content: contentSteps(size, stalls) } };
    const { page, shell, platformOrigin } = await openShell(t, { platform: scenario });
    await signInWithProjects(page, STORED_USER, [project]);
    await openFromHome(page, project.name);
    await page.getByTestId('delivery-ready').waitFor({ timeout: 120_000 });

    const pids = () => shell.groupPids();
    const baseline = memoryOf(pids());
    let peak = baseline;
    const sampler = setInterval(() => {
      const now = memoryOf(pids());
      if (sum(now) > sum(peak)) peak = now;
    }, 100);
    const started = Date.now();
    await page.locator('.dfoot').getByRole('button', { name: '下载数据包', exact: true }).click();
    await page.getByText(`sha256 校验通过 · 已落到权威目录 ${DIR}（只读）。`).waitFor({ timeout: 3_600_000 });
    const ms = Date.now() - started;
    clearInterval(sampler);

    const grown = Object.keys(peak)
      .map((name) => [name, peak[name] - (baseline[name] ?? 0)])
      .filter(([, bytes]) => Math.abs(bytes) >= MB)
      .map(([name, bytes]) => `${name} ${bytes >= 0 ? '+' : ''}${mb(bytes)}`);
    // curl on the same endpoint, once the shell is done (the stalls are used up by then):
    // to nothing, and to a file beside the shell's (which, like the shell, waits for the disk).
    const curl = stalls === 0 ? await curlRun(`${platformOrigin}/api`, '/dev/null') : null;
    const curlToFile = stalls === 0 ? await curlRun(`${platformOrigin}/api`, join(shell.dataRoot, 'curl-copy')) : null;
    return { ms, above: sum(peak) - sum(baseline), baseline: sum(baseline), grown, curl, curlToFile };
  } finally {
    for (const cleanup of cleanups.reverse()) await cleanup();
  }
}

async function curlRun(apiBase, output) {
  const url = `${apiBase}${CONTENT_PATH}`;
  const out = (await run('curl', ['-s', '-o', output, '-H', `Authorization: Bearer ${STORED_USER.token}`, '-w', '%{time_total} %{size_download}', url])).stdout.split(' ');
  if (output !== '/dev/null') rmSync(output, { force: true });
  return { ms: Number(out[0]) * 1000, bytes: Number(out[1]) };
}

// The page's way in WebKitGTK (MiniBrowser with the shell's settings) for the same size and stalls.
function pageRun(sizeMb, stalls) {
  const env = { ...process.env, SIZE_MB: String(sizeMb), STALLS: String(stalls), CHROMIUM: '0' };
  const done = spawnSync(process.execPath, ['bench/package-download.mjs'], { env, encoding: 'utf8', maxBuffer: 1 << 24 });
  return (done.stdout || done.stderr).trim().split('\n').map((line) => `    ${line}`).join('\n');
}

for (const sizeMb of sizes()) {
  const size = sizeMb * MB;
  for (const stalls of STALLS > 0 ? [0, STALLS] : [0]) {
    const figures = await shellRun(size, stalls);
    console.log(`package ${sizeMb} MB, ${stalls} forced stall(s) of ${STALL_MS / 1000} s`);
    if (figures.curl) console.log(`  curl               ${speed(figures.curl.bytes, figures.curl.ms)}`);
    if (figures.curlToFile) console.log(`  curl, to a file    ${speed(figures.curlToFile.bytes, figures.curlToFile.ms)}`);
    console.log(`  shell, end to end  ${speed(size, figures.ms)} (ranges, sha256, rename, read-only)`);
    if (stalls > 0) console.log(`  shell, stalls aside ${speed(size, figures.ms - stalls * STALL_MS)}`);
    console.log(`  shell memory       ${mb(figures.above)} above the ${mb(figures.baseline)} before the click (${figures.grown.join(', ') || 'no process grew by 1 MB'})`);
    if (PAGE_MAX_MB > 0 && sizeMb <= PAGE_MAX_MB) console.log(`  the page's way in WebKitGTK:\n${pageRun(sizeMb, stalls)}`);
  }
}

// Home screen in a real browser: how long the interface takes, after a
// reload, to show 1,000 stored projects, beside the same page with none (the
// difference is what the list costs). It prints figures; it is not a test.
//
//   node bench/home-list.mjs        (RUNS=5 by default)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildWeb } from '../tests/e2e/build.mjs';
import { STORED_USER, launchChromium } from '../tests/e2e/harness.mjs';
import { startE2eServer } from '../tests/e2e/serve.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const COUNT = 1000;

function storedProjects() {
  const at = new Date().toISOString();
  return Array.from({ length: COUNT }, (_, i) => ({
    id: `prj_${String(i).padStart(8, '0')}`, name: `项目 ${i}`, question: `研究问题 ${i}`, stage: 'intake',
    createdAt: at, updatedAt: at, cards: [], messages: [], decisions: [], chargedCny: 0,
  }));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const dist = mkdtempSync(join(tmpdir(), 'corvanta-bench-web-'));
const server = await startE2eServer({ distDir: dist });
const browser = await launchChromium();
try {
  await buildWeb(dist);
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await page.goto(`${server.url}/__blank`);
  await page.evaluate((user) => {
    localStorage.setItem('velde.token', user.token);
    localStorage.setItem('velde.user', JSON.stringify(user.user));
  }, STORED_USER);
  // Milliseconds from the start of a navigation until the tiles are on screen:
  // once they exist, the next frame lays them out and paints them, and the
  // frame after that starts only when that paint is done.
  const timeToReady = async (stored) => {
    await page.evaluate((text) => localStorage.setItem('velde.projects', text), JSON.stringify(stored));
    await page.goto(`${server.url}/`);
    return page.evaluate((count) => new Promise((done) => {
      const ready = () => document.querySelector('.apptitle') && document.querySelectorAll('.proj-card').length >= count;
      const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
      const check = () => (ready() ? painted() : requestAnimationFrame(check));
      check();
    }), stored.length);
  };
  const full = [], empty = [];
  const projects = storedProjects();
  // A warm-up load of each, so the first timed one pays no start-up costs.
  await timeToReady([]);
  await timeToReady(projects);
  for (let run = 0; run < RUNS; run += 1) {
    empty.push(await timeToReady([]));
    full.push(await timeToReady(projects));
  }
  console.log(`home screen, median of ${RUNS} (ms from navigation)`);
  console.log(`  no projects          ${median(empty).toFixed(1)}`);
  console.log(`  ${COUNT} projects       ${median(full).toFixed(1)}`);
  console.log(`  the list's own cost  ${(median(full) - median(empty)).toFixed(1)}`);
} finally {
  await browser.close();
  await server.close();
  rmSync(dist, { recursive: true, force: true });
}

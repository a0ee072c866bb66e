// The wait for the engine's health endpoint: which answers count as ready,
// how probes are paced, and what an engine that ends during the wait gives.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { SPLASH, countingListener, isWindow, launch, sleep } from './harness.mjs';

const TEST_TIMEOUT = 40_000;
const PROBE_PAUSE_MS = 500;
const PROBE_TIMEOUT_MS = 500;
const SLACK_MS = 60; // timers and request arrival are not exact

const probesOf = (record) => record.requests.filter((r) => r.url === '/local/health');

// Engines that are not ready at once but become healthy. `probes` is the
// least number of health probes the shell must have made; `gaps` the least
// time between consecutive probes, in order.
const becomingHealthy = [
  {
    name: 'starts listening late',
    scenario: { listenAfterMs: 1_500 },
    probes: 1,
    minDelayMs: 1_500,
  },
  {
    name: 'answers 503, 204 and 404 first',
    scenario: { healthStatuses: [503, 204, 404] },
    probes: 4,
    gaps: [PROBE_PAUSE_MS, PROBE_PAUSE_MS, PROBE_PAUSE_MS],
  },
  {
    name: 'leaves the first probe unanswered',
    scenario: { healthStatuses: ['hang'] },
    probes: 2,
    gaps: [PROBE_TIMEOUT_MS + PROBE_PAUSE_MS],
    maxGapMs: 3_000,
  },
  {
    name: 'answers 200 with a body that never ends',
    scenario: { healthBody: 'endless' },
    probes: 1,
  },
  {
    name: 'runs beside a proxy configured in the environment',
    scenario: {},
    env: {
      http_proxy: 'http://127.0.0.1:9',
      HTTP_PROXY: 'http://127.0.0.1:9',
      all_proxy: 'http://127.0.0.1:9',
      ALL_PROXY: 'http://127.0.0.1:9',
      no_proxy: '',
      NO_PROXY: '',
    },
    probes: 1,
  },
];

for (const c of becomingHealthy) {
  test(`an engine that ${c.name} becomes healthy`, { timeout: TEST_TIMEOUT }, async (t) => {
    const started = Date.now();
    const shell = launch(t, { scenario: c.scenario, env: c.env });
    const port = await shell.waitForHealthy(15_000);
    if (c.minDelayMs) assert.ok(Date.now() - started >= c.minDelayMs, 'not healthy before the engine listened');
    // The engine answers before it saves its record, so wait for the record
    // to hold what the shell has already seen.
    const sawAll = (r) => probesOf(r).length >= c.probes;
    const record = await shell.engineRecord({ until: sawAll, timeoutMs: 3_000 }).catch(() => shell.readEngineRecord());
    assert.equal(record.env.TRENQ_PORT, String(port));

    const probes = probesOf(record);
    assert.ok(probes.length >= c.probes, `${probes.length} probes, expected at least ${c.probes}`);
    (c.gaps ?? []).forEach((least, i) => {
      const gap = probes[i + 1].at - probes[i].at;
      assert.ok(gap >= least - SLACK_MS, `probe ${i + 1} came ${gap} ms after the one before, expected >= ${least}`);
      if (c.maxGapMs) assert.ok(gap <= c.maxGapMs, `probe ${i + 1} came ${gap} ms after the one before`);
    });
    for (const request of record.requests) assert.equal(request.headers['x-boot-token'], undefined);
    await shell.waitForMainOnly();
  });
}

// Engines that end during the wait: the shell reports how, once, and stays
// on its splash without restarting the engine.
const endingEarly = [
  { name: 'exits with status 3', scenario: { neverListen: true, exitAfterMs: 600, exitCode: 3 }, description: 'exit status: 3' },
  {
    name: 'is killed by SIGKILL',
    scenario: { neverListen: true, exitAfterMs: 600, exitSignal: 'SIGKILL' },
    description: 'signal: 9 (SIGKILL)',
  },
];

for (const c of endingEarly) {
  test(`an engine that ${c.name} during the wait is reported`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, { scenario: c.scenario });
    await shell.waitForLine('stderr', `[shell] engine exited early: ${c.description}`);
    const splash = await shell.waitForSplash();
    await shell.screenshot(splash, `engine-ended-${c.name.replaceAll(' ', '-')}`);
    await sleep(1_200);
    assert.equal(shell.exit, null, 'the shell keeps running');
    assert.deepEqual((await shell.windows()).map((w) => isWindow(w, SPLASH)), [true], 'only the splash is shown');
    assert.equal(shell.lines('stderr').length, 1, `one line only:\n${shell.stderr}`);
    assert.equal(shell.stdout, '');
    const starts = readFileSync(shell.logPath, 'utf8').match(/stand-in engine: started/g) ?? [];
    assert.equal(starts.length, 1, 'the engine is not restarted');
  });
}

// The probe follows no redirect: the engine answers on its one port, and an
// answer that points elsewhere, even to the engine itself, is no healthy
// engine. Probing goes on as after any other failed probe.
const redirecting = [
  { name: 'to another of its own addresses', scenario: { healthRedirect: true } },
  { name: 'through a chain of five', scenario: { healthRedirects: 5 } },
  { name: 'to another port', elsewhere: true },
];

for (const c of redirecting) {
  test(`an engine that redirects the probe ${c.name} is not healthy, and probing goes on`, { timeout: TEST_TIMEOUT }, async (t) => {
    const listener = await countingListener(t);
    const scenario = c.elsewhere ? { healthRedirect: `${listener.url}/local/health` } : c.scenario;
    const shell = launch(t, { scenario });
    const record = await shell.engineRecord({ until: (r) => probesOf(r).length >= 3 });
    assert.deepEqual(record.requests.map((r) => r.url), Array(record.requests.length).fill('/local/health'), 'no redirect was followed');
    assert.deepEqual(listener.lines(), [], 'nothing reached the address redirected to');
    assert.equal(shell.stdout, '', 'never healthy');
    assert.equal(shell.exit, null);
  });
}

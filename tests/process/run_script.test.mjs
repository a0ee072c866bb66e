// The launcher behind `make run` (scripts/run.sh) ends with the app's exit
// status, so a launch that failed to start fails `make run` too.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { BUILD_DIR, REPO_DIR, SPLASH, isWindow, launch, mappedWindows, tempDir, waitFor } from './harness.mjs';

const TEST_TIMEOUT = 40_000;

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};

// The app runs as a child of the script, in a session of its own; the
// script's other children (command substitutions) come and go before it.
const appOf = (pid) =>
  read(`/proc/${pid}/task/${pid}/children`).trim().split(' ').filter(Boolean).map(Number)
    .find((child) => read(`/proc/${child}/cmdline`).split('\0')[0].endsWith('/corvanta'));

test('run.sh ends with status 1 when the app ended on a start-up failure', { timeout: TEST_TIMEOUT }, async (t) => {
  const script = launch(t, {
    bin: join(REPO_DIR, 'scripts', 'run.sh'),
    engineBin: join(tempDir(t), 'no-such-engine'),
    env: { BUILD_DIR },
  });
  const app = await waitFor(() => appOf(script.pid), { what: 'the app', describe: () => script.describe() });
  t.after(() => {
    try {
      process.kill(-app, 'SIGKILL');
    } catch {
      // already gone
    }
  });
  const splash = await waitFor(async () => (await mappedWindows(app)).find((w) => isWindow(w, SPLASH)), {
    timeoutMs: 15_000,
    what: 'the splash window',
    describe: () => script.describe(),
  });
  await script.waitForLine('stderr', /^\[shell\] engine spawn failed: /);
  await script.closeWindow(splash);
  const exit = await script.waitForExit(5_000);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 1, signal: null });
});

// The launcher behind `make run` (scripts/run.sh): it ends with the app's
// exit status, so a launch that failed to start fails `make run` too; on a
// machine without a display it says how to see the virtual one the app runs
// on; and a taken port of the stand-in platform names the setting that
// chooses another.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { BUILD_DIR, REPO_DIR, SHELL_BIN, SPLASH, isWindow, launch, mappedWindows, tempDir, waitFor } from './harness.mjs';

const run = promisify(execFile);
const RUN_SH = join(REPO_DIR, 'scripts', 'run.sh');

const TEST_TIMEOUT = 40_000;

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};

// The app runs as a child of the script, in a session of its own (or under
// xvfb-run, which runs it); the script's other children (command
// substitutions) come and go before it.
const appOf = (pid) =>
  read(`/proc/${pid}/task/${pid}/children`).trim().split(' ').filter(Boolean).map(Number)
    .find((child) => read(`/proc/${child}/cmdline`).split('\0').some((arg) => arg.endsWith('/corvanta')));

// Waits for the app of `script` and kills its session when the test ends.
async function appStartedBy(t, script) {
  const app = await waitFor(() => appOf(script.pid), { what: 'the app', describe: () => script.describe() });
  t.after(() => {
    try {
      process.kill(-app, 'SIGKILL');
    } catch {
      // already gone
    }
  });
  return app;
}

test('run.sh ends with status 1 when the app ended on a start-up failure', { timeout: TEST_TIMEOUT }, async (t) => {
  const script = launch(t, {
    bin: RUN_SH,
    engineBin: join(tempDir(t), 'no-such-engine'),
    env: { BUILD_DIR },
  });
  const app = await appStartedBy(t, script);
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

// Without a display, run.sh says which virtual display the app is on and how
// to look at it; the picture it offers is taken as said.
test('run.sh without a display says how to see the app on the virtual one', { timeout: TEST_TIMEOUT }, async (t) => {
  const script = launch(t, {
    bin: RUN_SH,
    engineBin: join(tempDir(t), 'no-such-engine'),
    env: { BUILD_DIR, DISPLAY: null, WAYLAND_DISPLAY: null },
  });
  await appStartedBy(t, script);
  const picture = await script.waitForLine('stderr', /^ *a picture: +XAUTHORITY=\S+ import -display :\d+ -window root corvanta\.png/, 15_000);
  const [, authority, display] = /XAUTHORITY=(\S+) import -display (:\d+)/.exec(picture);
  assert.ok(script.lines('stderr').some((line) => line.includes(`x11vnc -display ${display} -auth ${authority}`)), script.describe());
  const file = join(tempDir(t), 'corvanta.png');
  await waitFor(async () => {
    try {
      await run('import', ['-display', display, '-window', 'root', file], { env: { ...process.env, XAUTHORITY: authority } });
      return true;
    } catch {
      return false;
    }
  }, { what: 'a picture of the virtual display' });
  assert.ok(statSync(file).size > 0);
});

// A port of the stand-in platform that something else listens on: run.sh
// stops, naming the port and the setting that chooses another.
test('run.sh names PLATFORM_PORT when the stand-in platform\'s port is taken', { timeout: TEST_TIMEOUT }, async (t) => {
  const taken = createServer();
  await new Promise((done) => taken.listen(0, '127.0.0.1', done));
  t.after(() => new Promise((done) => taken.close(done)));
  const { port } = taken.address();
  // A development build of that port: its settings, and the shell.
  const build = tempDir(t);
  writeFileSync(join(build, 'CMakeCache.txt'), `CORVANTA_PLATFORM_API_BASE:STRING=http://127.0.0.1:${port}/api\n`);
  symlinkSync(SHELL_BIN, join(build, 'corvanta'));

  const script = launch(t, { bin: RUN_SH, env: { BUILD_DIR: build } });
  const exit = await script.waitForExit();
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 1, signal: null }, script.describe());
  const said = script.lines('stderr').join('\n');
  assert.ok(said.includes(`Port ${port} is taken`), said);
  assert.ok(said.includes(`make run PLATFORM_PORT=${port + 1}`), said);
  assert.equal(existsSync(script.recordPath), false, 'no app started');
});

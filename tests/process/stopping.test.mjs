// Ending the shell: by a termination signal, by closing its last window, and
// with an engine that will not stop. No engine process may outlive a launch
// that stopped it.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { SPLASH, isAlive, isWindow, launch, sleep, tempDir, waitFor } from './harness.mjs';

const TEST_TIMEOUT = 40_000;
const SPAWN_FAILED = /^\[shell\] engine spawn failed: /;

// Where the launch stands when it is ended. `prepare` returns the running
// engine's record, or null when there is none.
const phases = [
  {
    name: 'during the health wait',
    options: { scenario: { neverListen: true, spawnChild: true } },
    prepare: async (shell) => {
      await shell.waitForSplash();
      return shell.engineRecord({ until: (r) => r.childPid });
    },
  },
  {
    name: 'with the main window open',
    options: { scenario: { spawnChild: true } },
    prepare: async (shell) => {
      await shell.waitForMainOnly();
      return shell.engineRecord({ until: (r) => r.childPid });
    },
  },
  {
    name: 'without an engine',
    options: (t) => ({ engineBin: join(tempDir(t), 'no-such-engine') }),
    prepare: async (shell) => {
      await shell.waitForLine('stderr', SPAWN_FAILED);
      await shell.waitForSplash();
      return null;
    },
  },
];

const options = (phase, t) => (typeof phase.options === 'function' ? phase.options(t) : phase.options);

// The engine got SIGTERM through its group: it and its child end.
async function assertEngineStopped(shell, record) {
  const after = await shell.engineRecord({ until: (r) => r.sigterm });
  assert.equal(after.sigtermCount, 1, 'the group is signalled once');
  await waitFor(() => !isAlive(record.pid) && !isAlive(record.childPid), {
    timeoutMs: 5_000,
    what: 'the engine and its child to end',
  });
}

for (const signal of ['SIGTERM', 'SIGINT']) {
  for (const phase of phases) {
    test(`${signal} ${phase.name} ends the shell by ${signal} and stops any engine group`, { timeout: TEST_TIMEOUT }, async (t) => {
      const shell = launch(t, options(phase, t));
      const record = await phase.prepare(shell);
      shell.signal(signal);
      const exit = await shell.waitForExit(3_000);
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: null, signal });
      if (record) await assertEngineStopped(shell, record);
    });
  }
}

// Closing the last window ends the application in order: the engine is
// stopped and waited for before the shell exits. The engine takes a while to
// go after SIGTERM, so a shell that did not wait would exit first.
const closings = [
  {
    name: 'the main window',
    scenario: { spawnChild: true, sigtermExitDelayMs: 1_000 },
    window: (shell) => shell.waitForMainOnly(),
  },
  {
    name: 'the splash while the engine starts',
    scenario: { neverListen: true, spawnChild: true, sigtermExitDelayMs: 1_000 },
    window: async (shell) => {
      await shell.engineRecord({ until: (r) => r.childPid });
      return shell.waitForSplash();
    },
  },
];

for (const c of closings) {
  test(`closing ${c.name} stops the engine before the shell exits`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, { scenario: c.scenario });
    const window = await c.window(shell);
    const record = shell.readEngineRecord();
    const engineAliveAtExit = shell.exited.then(() => isAlive(record.pid));
    await shell.closeWindow(window);
    const exit = await shell.waitForExit(5_000);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    assert.equal(await engineAliveAtExit, false, 'the engine had ended before the shell exited');
    await assertEngineStopped(shell, record);
    assert.equal(shell.stderr, '');
  });
}

// A launch that ended on a start-up failure ends with status 1 once the user
// closes the splash that shows it, so that whoever started the app sees it.
const startFailures = [
  {
    name: 'without an engine',
    options: (t) => ({ engineBin: join(tempDir(t), 'no-such-engine') }),
    failure: SPAWN_FAILED,
  },
  {
    name: 'after the engine exited early',
    options: () => ({ scenario: { neverListen: true, exitAfterMs: 300, exitCode: 3 } }),
    failure: /^\[shell\] engine exited early: exit status: 3$/,
  },
];

for (const c of startFailures) {
  test(`closing the splash ${c.name} ends the shell at once with status 1`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, c.options(t));
    await shell.waitForLine('stderr', c.failure);
    const splash = await shell.waitForSplash();
    assert.ok(isWindow(splash, SPLASH));
    await shell.closeWindow(splash);
    const exit = await shell.waitForExit(2_000);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 1, signal: null });
  });
}

test('an engine that ignores SIGTERM holds the exit until a second SIGTERM', { timeout: TEST_TIMEOUT }, async (t) => {
  const shell = launch(t, { scenario: { ignoreSigterm: true } });
  const main = await shell.waitForMainOnly();
  const record = await shell.engineRecord();
  await shell.closeWindow(main);
  await shell.engineRecord({ until: (r) => r.sigterm });
  await sleep(1_000);
  assert.equal(shell.exit, null, 'the orderly exit waits for the engine');
  assert.ok(isAlive(record.pid));

  shell.signal('SIGTERM');
  const exit = await shell.waitForExit(2_000);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: null, signal: 'SIGTERM' });
  await sleep(300);
  assert.ok(isAlive(record.pid), 'the engine is left running');
  assert.equal(shell.readEngineRecord().sigtermCount, 1, 'the group is not signalled again');
  // The harness kills the engine when the test ends.
});

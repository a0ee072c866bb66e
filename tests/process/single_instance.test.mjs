// One Corvanta a user: a second launch under the same home never runs beside
// the first. With a session bus it asks the running shell to bring its
// window to the front; without one, or when the running shell does not
// answer, it says that Corvanta is already running.
// Either way it starts no engine and leaves page storage alone. A first
// shell that died (SIGKILL) stops no later start, and shells of different
// homes never meet, even on one session bus.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { readAndCloseMessageWindow } from './accessibility.mjs';
import { FAULT_BIN, accessibilityBus, launch, privateDisplay, sessionBus, tempDir, waitFor } from './harness.mjs';
import { committedProjects, dataDirOf, saveAndCommit } from './storage.mjs';
import { inputFocus, setInputFocus, startupId } from './x11.mjs';

const TEST_TIMEOUT = 90_000;
const NO_FOCUS = 0;

// The environment of a launch on `display`, with the session bus at `bus`
// (which offers no accessibility bus), or with none at all (not even the
// user's own bus socket).
const sessionEnv = (display, bus) =>
  bus
    ? { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, NO_AT_BRIDGE: '1' }
    : { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: null, XDG_RUNTIME_DIR: null };

// The verified copies of page storage in the launches' data folder: each
// start of a shell that reaches page storage takes one of a good database.
const storageCopies = (dir) => {
  const copies = join(dataDirOf(dir), 'page-storage-copies');
  return existsSync(copies) ? readdirSync(copies).sort() : [];
};

// How many engines the launches sharing `dir` started, as their log says.
const enginesStarted = (dir) =>
  readFileSync(join(dir, 'data', 'logs', 'engine.log'), 'utf8').split('\n').filter((line) => line.startsWith('stand-in engine: started')).length;

const cases = [
  {
    name: 'without a session bus',
    bus: false,
    status: 1,
    line: '[shell] Corvanta is already running; its window could not be brought to the front (no session bus)',
  },
  {
    name: 'with a session bus',
    bus: true,
    status: 0,
    line: '[shell] Corvanta is already running: its window was brought to the front',
  },
];

for (const { name, bus, status, line } of cases) {
  test(`a second launch ${name} runs nothing beside the first; after the first is killed a launch starts`, { timeout: TEST_TIMEOUT }, async (t) => {
    const dir = tempDir(t);
    const display = await privateDisplay(t);
    const env = sessionEnv(display, bus ? await sessionBus(t) : null);

    const first = launch(t, { bin: FAULT_BIN, dir, env });
    const main = await first.waitForMainOnly();
    await first.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
    const projects = JSON.stringify([{ id: 'p1', name: '住房与健康' }]);
    // A good database on disk: a start that reached page storage would copy it.
    await saveAndCommit(first, dir, projects);
    const copies = storageCopies(dir);
    await setInputFocus(NO_FOCUS, display);

    const second = launch(t, { dir, env });
    if (!bus) {
      // Without a bus the user is told in a window, which the launch waits on.
      const [message] = await second.waitForWindows((ws) => ws.length === 1, 'the message window');
      assert.equal(message.title, 'Corvanta');
      assert.equal(second.exit, null, 'the launch waits for the user');
      await second.closeWindow(message);
    }
    const exit = await second.waitForExit();
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: status, signal: null }, second.describe());
    assert.deepEqual(second.lines('stderr'), [line]);
    assert.equal(second.stdout, '');
    assert.equal(existsSync(second.recordPath), false, 'the second launch started no engine');
    assert.equal(enginesStarted(dir), 1);
    assert.deepEqual(storageCopies(dir), copies, 'the second launch never reached page storage');
    if (bus) {
      await waitFor(async () => (await inputFocus(display)) === main.id, { what: 'the main window to come to the front' });
    }

    assert.equal(first.exit, null, 'the first shell runs on');
    assert.equal(await first.page(`localStorage.getItem('velde.projects')`), projects);
    assert.equal(committedProjects(dir), projects);

    first.signal('SIGKILL');
    await first.waitForExit();
    const third = launch(t, { dir, env });
    await third.waitForHealthy();
    await third.waitForMainOnly();
    assert.equal(third.stderr, '', 'a dead shell leaves nothing that stops the next start');
    assert.equal(await waitFor(() => committedProjects(dir)), projects);
  });
}

// A first shell that does not answer (hung; here stopped) keeps its lock
// and its name on the bus: a second launch waits for its answer as long as
// it is given (the test build's seam shortens it), then says so in a window,
// with what the user can do, and ends with status 1 once it is closed.
test('a second launch while the first does not answer says so in a window and ends with status 1', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const display = await privateDisplay(t);
  const env = sessionEnv(display, await sessionBus(t));
  const first = launch(t, { dir, env });
  await first.waitForMainOnly();
  first.signal('SIGSTOP');

  const bus = await accessibilityBus(t, display);
  const second = launch(t, {
    bin: FAULT_BIN,
    dir,
    env: { ...env, NO_AT_BRIDGE: null, AT_SPI_BUS_ADDRESS: bus, CORVANTA_TEST_ANSWER_TIMEOUT_MS: '300' },
  });
  const line =
    '[shell] Corvanta is already running; its window could not be brought to the front (it did not answer on the session bus: Timeout was reached)';
  await second.waitForLine('stderr', line);
  const texts = await readAndCloseMessageWindow(second, display, bus, '没有响应');
  const said = texts.join('\n');
  for (const part of ['Corvanta 已在运行', '稍后', '结束']) assert.ok(said.includes(part), `says ${part}: ${said}`);
  const exit = await second.waitForExit();
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 1, signal: null }, second.describe());
  assert.deepEqual(second.lines('stderr'), [line]);
  assert.equal(second.stdout, '');
  assert.equal(existsSync(second.recordPath), false, 'the second launch started no engine');
  assert.equal(enginesStarted(dir), 1);
});

test('a second launch while the first shows its splash brings the splash to the front', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const display = await privateDisplay(t);
  const env = sessionEnv(display, await sessionBus(t));
  // An engine that never answers keeps the first shell on its splash.
  const first = launch(t, { dir, env, scenario: { neverListen: true } });
  const splash = await first.waitForSplash();
  await setInputFocus(NO_FOCUS, display);

  const second = launch(t, { dir, env });
  assert.equal((await second.waitForExit()).code, 0, second.describe());
  assert.equal(existsSync(second.recordPath), false, 'the second launch started no engine');
  await waitFor(async () => (await inputFocus(display)) === splash.id, { what: 'the splash to come to the front' });
});

test('shells of different homes on one session bus never meet', { timeout: TEST_TIMEOUT }, async (t) => {
  const display = await privateDisplay(t);
  const env = sessionEnv(display, await sessionBus(t));
  const dirs = [tempDir(t), tempDir(t)];
  const mains = [];
  for (const dir of dirs) {
    const shell = launch(t, { dir, env });
    await shell.waitForHealthy(20_000);
    mains.push(await shell.waitForMainOnly());
    assert.equal(shell.stderr, '', shell.describe());
  }
  await setInputFocus(NO_FOCUS, display);

  const again = launch(t, { dir: dirs[1], env });
  assert.equal((await again.waitForExit()).code, 0, again.describe());
  await waitFor(async () => (await inputFocus(display)) === mains[1].id, {
    what: "the main window of the launch's own home to come to the front",
  });
});

// The activation token of a second launch reaches the window it brings to
// the front: XDG_ACTIVATION_TOKEN where the launcher is a Wayland desktop,
// DESKTOP_STARTUP_ID where it is an X11 one. Under X11 the window then
// carries the token as its startup id.
const launchTokens = [
  { variable: 'XDG_ACTIVATION_TOKEN', token: 'wayland-launcher-token-1' },
  { variable: 'DESKTOP_STARTUP_ID', token: 'x11-launcher/corvanta/2-0_TIME4242' },
];

test('a second launch hands its activation token on to the window it brings to the front', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const display = await privateDisplay(t);
  const env = sessionEnv(display, await sessionBus(t));
  const first = launch(t, { dir, env });
  const main = await first.waitForMainOnly();

  for (const { variable, token } of launchTokens) {
    const second = launch(t, { dir, env: { ...env, [variable]: token } });
    assert.equal((await second.waitForExit()).code, 0, second.describe());
    await waitFor(async () => (await startupId(main.id, display)) === token, {
      what: `the token of ${variable} to reach the main window`,
      describe: async () => `its startup id: ${await startupId(main.id, display)}`,
    });
  }
});

// Start-up of the shell: what it prints on the way to a healthy engine, and
// how a start-up step that fails ends the process.
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { readAndCloseMessageWindow } from './accessibility.mjs';
import { FAULT_BIN, accessibilityBus, launch, parentOf, privateDisplay, tempDir } from './harness.mjs';
import { DATA_DIR, dataDirOf } from './storage.mjs';

const TEST_TIMEOUT = 30_000;

// The shell interprets no command-line arguments: not even the ones GTK or
// GApplication would act on (help, another display).
const argumentSets = [
  { name: 'no arguments', args: [] },
  { name: 'toolkit options', args: ['--help', '--display=:4242', '--gapplication-service'] },
  { name: 'stray words', args: ['open', 'project.trenq', '', '-v'] },
];

for (const { name, args } of argumentSets) {
  test(`start-up with ${name} prints only the healthy line`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, { args });
    await shell.waitForHealthy();
    assert.equal(shell.lines('stdout').length, 1, `stdout:\n${shell.stdout}`);
    assert.equal(shell.stderr, '', 'nothing on stderr before the healthy line');
    await shell.waitForMainOnly();
    assert.equal(shell.exit, null);
  });
}

// A launch that shows its start-up failure in a window where there is one:
// on a display of its own, with an accessibility bus through which the
// window is read. Without, on no display at all.
async function launchWithOrWithoutDisplay(t, withDisplay, options) {
  if (!withDisplay) return { shell: launch(t, { ...options, env: { ...options.env, DISPLAY: null, WAYLAND_DISPLAY: null } }) };
  const display = await privateDisplay(t);
  const bus = await accessibilityBus(t, display);
  const shell = launch(t, { ...options, env: { ...options.env, DISPLAY: display, AT_SPI_BUS_ADDRESS: bus } });
  return { shell, display, bus };
}

// Fatal start-up failures end the process with status 101 before the engine
// is looked for, and before any window but their message exists (but for the
// engine thread's, which fails once the splash shows).
const startupFaults = [
  {
    fault: 'port',
    reason: 'no free localhost port: Too many open files (os error 24)',
    checkStderr: (lines) => assert.deepEqual(lines, ['no free localhost port: Too many open files (os error 24)']),
  },
  {
    fault: 'context',
    reason: 'invalid version: 0.1',
    checkStderr: (lines) => {
      // The context thread's own report, then exactly one line of the main thread.
      assert.equal(lines.length, 2, lines.join('\n'));
      assert.match(lines[0], /invalid version: 0\.1/);
      assert.equal(lines[1], 'generated application context failed during creation');
    },
  },
  {
    fault: 'token',
    reason: 'random source unavailable: Function not implemented (os error 38)',
    checkStderr: (lines) => assert.deepEqual(lines, ['random source unavailable: Function not implemented (os error 38)']),
  },
  {
    // Once the splash shows: only where a display opens.
    fault: 'engine-thread',
    displayOnly: true,
    besides: 1,
    reason: 'Resource temporarily unavailable (os error 11)',
    checkStderr: (lines) => assert.deepEqual(lines, ['failed to spawn thread: Resource temporarily unavailable (os error 11)']),
  },
];

// Without a display the lines on standard error are all there is; with one
// (a start from the menu, whose standard error nobody sees) a message window
// says that Corvanta could not start, and why, and start-up ends once the
// user has closed it.
for (const { fault, reason, checkStderr, displayOnly = false, besides = 0 } of startupFaults) {
  for (const withDisplay of displayOnly ? [true] : [false, true]) {
    const how = withDisplay ? 'shows why in a window and ' : '';
    test(`a failing ${fault} step ${how}ends start-up with status 101`, { timeout: TEST_TIMEOUT }, async (t) => {
      const { shell, display, bus } = await launchWithOrWithoutDisplay(t, withDisplay, {
        bin: FAULT_BIN,
        env: { CORVANTA_TEST_FAULT: fault },
      });
      if (withDisplay) {
        const texts = await readAndCloseMessageWindow(shell, display, bus, reason, { besides });
        assert.ok(texts.some((text) => text.includes('Corvanta 未能启动')), `says that Corvanta did not start: ${JSON.stringify(texts)}`);
      }
      const exit = await shell.waitForExit();
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 101, signal: null }, shell.describe());
      checkStderr(shell.lines('stderr'));
      assert.equal(shell.stdout, '');
      assert.equal(existsSync(shell.dataRoot), false, 'the engine was never looked for');
      assert.equal(existsSync(shell.recordPath), false, 'no engine ran');
    });
  }
}

// A data folder that the shell cannot write ends start-up, with status 101,
// before the engine is looked for and before page storage is touched: a
// shell without its lock would run beside another on the same projects. The
// tests run as root, whom permissions do not stop, so the folder is made
// unusable in ways that stop root too, and once for a user of its own.
const NOBODY = { uid: 65534, gid: 65534 }; // Debian's nobody and nogroup
// The data folder, made with every folder above it open to another user.
function madeReachable(home, dir) {
  mkdirSync(join(home, DATA_DIR), { recursive: true });
  for (const path of [dir, home, join(home, '.local'), join(home, '.local', 'share')]) chmodSync(path, 0o755);
}
const unusableDataFolders = [
  {
    name: 'a file stands where its parent folder should be',
    prepare: (home) => {
      mkdirSync(join(home, '.local'));
      writeFileSync(join(home, '.local', 'share'), '');
    },
    failing: DATA_DIR,
    error: 'Not a directory (os error 20)',
  },
  {
    name: 'a folder stands where its lock should be',
    prepare: (home) => mkdirSync(join(home, DATA_DIR, 'instance.lock'), { recursive: true }),
    failing: `${DATA_DIR}/instance.lock`,
    error: 'Is a directory (os error 21)',
  },
  {
    name: 'the folder belongs to another user',
    prepare: (home, dir) => {
      madeReachable(home, dir);
      // The user reaches the folder, and nothing in it.
      chmodSync(join(home, DATA_DIR), 0o700);
    },
    user: NOBODY,
    failing: `${DATA_DIR}/instance.lock`,
    error: 'Permission denied (os error 13)',
  },
  {
    name: 'the folder is read-only to its owner',
    prepare: (home, dir) => {
      madeReachable(home, dir);
      chownSync(join(home, DATA_DIR), NOBODY.uid, NOBODY.gid);
      chmodSync(join(home, DATA_DIR), 0o555);
    },
    user: NOBODY,
    failing: `${DATA_DIR}/instance.lock`,
    error: 'Permission denied (os error 13)',
  },
];

// Without a display the line on standard error is all there is; with one (a
// start from the menu, whose standard error nobody sees) a message window
// names the folder and what to check, and start-up ends once the user has
// closed it.
for (const { name, prepare, user, failing, error } of unusableDataFolders) {
  for (const withDisplay of [false, true]) {
    const how = withDisplay ? 'shows why in a window and ' : '';
    test(`a data folder that cannot be used ${how}ends start-up with status 101 (${name})`, { timeout: TEST_TIMEOUT }, async (t) => {
      const dir = tempDir(t);
      const home = join(dir, 'home');
      mkdirSync(home);
      prepare(home, dir);
      const folder = dataDirOf(dir);
      const before = existsSync(folder) ? readdirSync(folder) : null;
      const line = `[shell] cannot use the data folder: ${join(home, failing)}: ${error}`;

      const { shell, display, bus } = await launchWithOrWithoutDisplay(t, withDisplay, { dir, user });
      if (withDisplay) {
        await shell.waitForLine('stderr', line);
        const texts = await readAndCloseMessageWindow(shell, display, bus, folder);
        assert.ok(texts.some((text) => text.includes('所有者和权限')), `says what to check: ${JSON.stringify(texts)}`);
      }
      const exit = await shell.waitForExit();
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 101, signal: null }, shell.describe());
      assert.deepEqual(shell.lines('stderr'), [line]);
      assert.equal(shell.stdout, '');
      assert.equal(existsSync(shell.dataRoot), false, 'the engine was never looked for');
      assert.equal(existsSync(shell.recordPath), false, 'no engine ran');
      assert.deepEqual(existsSync(folder) ? readdirSync(folder) : null, before, 'page storage was never touched');
    });
  }
}

// The web view's processes, children of the shell: their environments.
function webProcessEnvironments(shellPid) {
  const environments = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const comm = readFileSync(`/proc/${entry}/comm`, 'utf8');
      if (!comm.startsWith('WebKitWebProces') || parentOf(Number(entry)) !== shellPid) continue;
      environments.push(new Map(readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').filter(Boolean)
        .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)])));
    } catch {
      // gone meanwhile
    }
  }
  return environments;
}

// The page's script engine compiles only code that has run 5,000 times,
// unless the user set that number.
for (const { name, value, expected } of [
  { name: 'unset', value: null, expected: '5000' },
  { name: 'set by the user', value: '700', expected: '700' },
]) {
  test(`the web view's script engine compiles late (${name})`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, { env: { JSC_thresholdForJITAfterWarmUp: value } });
    await shell.waitForMainOnly();
    const environments = webProcessEnvironments(shell.pid);
    assert.ok(environments.length >= 1, 'a web process runs the main window');
    for (const environment of environments) assert.equal(environment.get('JSC_thresholdForJITAfterWarmUp'), expected);
  });
}

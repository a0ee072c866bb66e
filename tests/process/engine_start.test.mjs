// Starting the engine: what the engine process is given, where its output
// goes, and what the shell does when the engine cannot be started.
import assert from 'node:assert/strict';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { test } from 'node:test';
import {
  ENGINE_BIN,
  FAULT_BIN,
  MAIN,
  REPO_DIR,
  SPLASH,
  isAlive,
  isWindow,
  launch,
  privateDisplay,
  processGroupOf,
  sleep,
  tempDir,
} from './harness.mjs';

const TEST_TIMEOUT = 40_000;

test('a healthy engine gets its contract and the main window replaces the splash', { timeout: TEST_TIMEOUT }, async (t) => {
  // Inherited values that the shell must replace, not pass on or duplicate.
  const stale = {
    TRENQ_PORT: '1',
    TRENQ_BOOT_TOKEN: 'stale-token',
    TRENQ_PARENT_PID: '1',
    MPLCONFIGDIR: '/nonexistent/matplotlib',
    PYTHONUTF8: '0',
    CORVANTA_PASSED_THROUGH: 'kept',
  };
  const shell = launch(t, { scenario: { spawnChild: true }, env: stale });
  const port = await shell.waitForHealthy();
  const record = await shell.engineRecord({ until: (r) => r.requests.length > 0 });

  await t.test('environment', () => {
    const expected = {
      TRENQ_PORT: String(port),
      TRENQ_PARENT_PID: String(shell.pid),
      TRENQ_DATA_ROOT: shell.dataRoot,
      MPLCONFIGDIR: `${shell.dataRoot}/cache/matplotlib`,
      PYTHONUTF8: '1',
      CORVANTA_PASSED_THROUGH: 'kept',
    };
    for (const [name, value] of Object.entries(expected)) assert.equal(record.env[name], value, name);
    assert.match(record.env.TRENQ_BOOT_TOKEN, /^[A-Za-z0-9]{43}$/);
    assert.deepEqual(record.duplicateEnv, []);
    assert.ok(statSync(record.env.MPLCONFIGDIR).isDirectory(), 'the matplotlib directory exists');
  });

  await t.test('process', () => {
    assert.equal(record.pgid, record.pid, 'the engine leads a process group of its own');
    assert.notEqual(record.pgid, processGroupOf(shell.pid));
    assert.equal(processGroupOf(record.childPid), record.pid, "the engine's child is in its group");
    assert.equal(record.cwd, dirname(ENGINE_BIN));
  });

  await t.test('descriptors', () => {
    const log = shell.logPath;
    assert.deepEqual(
      [record.openFds[0], record.openFds[1], record.openFds[2]],
      ['/dev/null', log, log],
      'stdin from the null device, stdout and stderr to the engine log',
    );
    const inherited = Object.entries(record.openFds).filter(
      ([, target]) => target.startsWith('socket:') || target === shell.inheritedPath || target === log,
    );
    assert.deepEqual(inherited, [['1', log], ['2', log]], 'no socket or inherited file beyond the standard streams');
  });

  await t.test('health probes', () => {
    const probes = record.requests.filter((r) => r.url === '/local/health');
    assert.ok(probes.length >= 1);
    for (const probe of probes) {
      assert.equal(probe.method, 'GET');
      assert.equal(probe.headers['x-boot-token'], undefined);
      assert.ok(!JSON.stringify(probe).includes(record.env.TRENQ_BOOT_TOKEN), 'the token is nowhere in the probe');
    }
  });

  await t.test('windows', async () => {
    const main = await shell.waitForMainOnly();
    assert.ok(isWindow(main, MAIN));
    await shell.screenshot(main, 'main-window');
    assert.ok(isAlive(record.pid), 'closing the splash leaves the engine running');
    assert.equal(shell.readEngineRecord().sigterm, false);
    assert.equal(shell.exit, null);
  });
});

test('a relative engine path is taken from the shell\'s working directory', { timeout: TEST_TIMEOUT }, async (t) => {
  const cwd = join(REPO_DIR, 'tests');
  const shell = launch(t, { cwd, engineBin: relative(cwd, ENGINE_BIN) });
  await shell.waitForHealthy();
  const record = await shell.engineRecord();
  assert.equal(record.cwd, dirname(ENGINE_BIN));
});

test('the engine log collects the output of every launch', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const logPath = join(dir, 'data', 'logs', 'engine.log');
  mkdirSync(dirname(logPath), { recursive: true });
  writeFileSync(logPath, 'written before the first launch\n');

  const launched = [];
  for (let i = 0; i < 2; i += 1) {
    const shell = launch(t, { dir });
    const port = await shell.waitForHealthy();
    const record = await shell.engineRecord();
    shell.signal('SIGTERM');
    await shell.waitForExit();
    launched.push({ port, record });
  }

  const lines = readFileSync(logPath, 'utf8').split('\n');
  const expected = [
    'written before the first launch',
    ...launched.flatMap(({ port, record }) => [
      `stand-in engine: started (pid ${record.pid})`,
      `stand-in engine listening on :${port}`,
    ]),
  ];
  assert.deepEqual(lines.filter((line) => expected.includes(line)), expected, 'earlier output kept, in order');
  assert.notEqual(launched[0].record.env.TRENQ_BOOT_TOKEN, launched[1].record.env.TRENQ_BOOT_TOKEN);
  for (const { record } of launched) {
    assert.ok(!readFileSync(logPath, 'utf8').includes(record.env.TRENQ_BOOT_TOKEN), 'no token in the log');
  }
});

// An engine that cannot be started leaves the shell on its splash, showing
// the failure, until the user ends it.
const startFailures = [
  {
    name: 'no engine file',
    engineBin: (dir) => join(dir, 'no-such-engine'),
    error: (bin) => new RegExp(`^engine binary missing; tried \\[${escape(bin)}(, .*)?\\]$`),
    dataRootCreated: false,
  },
  {
    name: 'a directory in place of the engine',
    engineBin: (dir) => dir,
    error: (bin) => new RegExp(`^engine binary missing; tried \\[${escape(bin)}(, .*)?\\]$`),
    dataRootCreated: false,
  },
  {
    name: 'an engine file that cannot be executed',
    engineBin: (dir) => {
      const bin = join(dir, 'trenq-engine');
      copyFileSync(ENGINE_BIN, bin);
      chmodSync(bin, 0o644);
      return bin;
    },
    error: () => /^Permission denied \(os error 13\)$/,
    dataRootCreated: true,
  },
];

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

for (const failure of startFailures) {
  test(`engine start fails with ${failure.name}`, { timeout: TEST_TIMEOUT }, async (t) => {
    const dir = tempDir(t);
    const engineBin = failure.engineBin(dir);
    const shell = launch(t, { bin: FAULT_BIN, dir, engineBin });
    const line = await shell.waitForLine('stderr', /^\[shell\] engine spawn failed: /);
    const error = line.slice('[shell] engine spawn failed: '.length);
    assert.match(error, failure.error(engineBin));

    if (error.startsWith('engine binary missing')) {
      // Beyond the given path only the two places inside the installed resources.
      const candidates = error.slice(error.indexOf('[') + 1, -1).split(', ');
      assert.ok(candidates.length === 1 || candidates.length === 3, `candidates: ${candidates}`);
      if (candidates.length === 3) {
        assert.match(candidates[1], /\/engine-dist\/trenq-engine$/);
        assert.equal(candidates[2], `${candidates[1]}/trenq-engine`);
      }
    }

    const splash = await shell.waitForSplash();
    await shell.screenshot(splash, `start-failure-${failure.name.replaceAll(' ', '-')}`);
    // The splash points to the engine's log only where there is one to read.
    const shown = await shell.waitForPage(
      "document.getElementById('err').textContent",
      (text) => text.includes(error),
      'the splash to show the failure',
      10_000,
      'splash',
    );
    assert.equal(shown.includes(shell.logPath), failure.dataRootCreated, `names the log: ${shown}`);
    assert.equal(shown.includes('engine.log'), failure.dataRootCreated, `names the log: ${shown}`);
    await sleep(1_000);
    assert.equal(shell.exit, null, 'the shell keeps running');
    assert.deepEqual(
      (await shell.windows()).map((w) => isWindow(w, SPLASH)),
      [true],
      'only the splash is shown',
    );
    assert.equal(shell.lines('stderr').length, 1, `one line only:\n${shell.stderr}`);
    assert.deepEqual(shell.lines('stdout').filter((l) => !l.startsWith('[page ')), [], 'nothing but the page\'s answers');
    assert.equal(existsSync(shell.recordPath), false, 'no engine ran');
    assert.equal(existsSync(shell.dataRoot), failure.dataRootCreated, 'data root created');
    if (failure.dataRootCreated) assert.equal(readFileSync(shell.logPath, 'utf8'), '', 'the shell writes nothing to the log');
  });
}

// A data root the engine cannot write is found before the engine starts: the
// splash names that folder and what to check, not the engine's log, which
// could not have been written. The tests run as root, whom permissions do
// not stop, so the folder is made unusable in a way that stops root too, and
// once for a user of its own.
const NOBODY = { uid: 65534, gid: 65534 }; // Debian's nobody and nogroup
const unwritableDataRoots = [
  {
    name: 'a file stands where it should be',
    prepare: (dir) => writeFileSync(join(dir, 'data'), ''),
    error: 'Not a directory (os error 20)',
  },
  {
    name: 'it is read-only to its owner',
    prepare: (dir) => {
      // The user owns the launch's home and its data root, which it cannot write.
      chmodSync(dir, 0o755);
      for (const path of [join(dir, 'home'), join(dir, 'data')]) {
        mkdirSync(path, { recursive: true });
        chownSync(path, NOBODY.uid, NOBODY.gid);
      }
      chmodSync(join(dir, 'data'), 0o555);
    },
    user: NOBODY,
    error: 'Permission denied (os error 13)',
  },
];

for (const { name, prepare, user, error } of unwritableDataRoots) {
  test(`an engine data root that cannot be written is named on the splash (${name})`, { timeout: TEST_TIMEOUT }, async (t) => {
    const dir = tempDir(t);
    prepare(dir);
    // A display the user may open; no runtime folder of another user.
    const env = user ? { DISPLAY: await privateDisplay(t), XDG_RUNTIME_DIR: null } : {};
    const shell = launch(t, { bin: FAULT_BIN, dir, user, env });
    const dataRoot = join(dir, 'data');
    await shell.waitForLine('stderr', `[shell] the engine's data root cannot be written: ${dataRoot}: ${error}`);
    await shell.waitForSplash();
    const shown = await shell.waitForPage(
      "document.getElementById('status').textContent + '\\n' + document.getElementById('err').textContent",
      (text) => text.includes(dataRoot),
      'the splash to name the data root',
      10_000,
      'splash',
    );
    assert.ok(shown.includes('所有者和权限'), `says what to check: ${shown}`);
    assert.ok(!shown.includes('engine.log') && !shown.includes('日志'), `points to no log: ${shown}`);
    assert.equal(shell.exit, null, 'the shell keeps running');
    assert.equal(shell.lines('stderr').length, 1, `one line only:\n${shell.stderr}`);
    assert.equal(existsSync(shell.recordPath), false, 'no engine ran');
    if (statSync(dataRoot).isDirectory()) assert.deepEqual(readdirSync(dataRoot), [], 'nothing was written there');
  });
}

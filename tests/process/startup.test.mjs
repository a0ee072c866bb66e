// Start-up of the shell: what it prints on the way to a healthy engine, and
// how a start-up step that fails ends the process.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { FAULT_BIN, launch, parentOf } from './harness.mjs';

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

// Fatal start-up failures end the process with status 101 before any window
// exists and before the engine is looked for.
const startupFaults = [
  {
    fault: 'port',
    checkStderr: (lines) => {
      assert.equal(lines.length, 1, lines.join('\n'));
      assert.match(lines[0], /^no free localhost port: \S/);
    },
  },
  {
    fault: 'context',
    checkStderr: (lines) => {
      // The context thread's own report, then exactly one line of the main thread.
      assert.equal(lines.length, 2, lines.join('\n'));
      assert.match(lines[0], /invalid version: 0\.1/);
      assert.equal(lines[1], 'generated application context failed during creation');
    },
  },
];

for (const { fault, checkStderr } of startupFaults) {
  test(`a failing ${fault} step ends start-up with status 101`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, { bin: FAULT_BIN, env: { CORVANTA_TEST_FAULT: fault } });
    const exit = await shell.waitForExit();
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 101, signal: null });
    checkStderr(shell.lines('stderr'));
    assert.equal(shell.stdout, '');
    assert.equal(existsSync(shell.dataRoot), false, 'the engine was never looked for');
    assert.equal(existsSync(shell.recordPath), false, 'no engine ran');
  });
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

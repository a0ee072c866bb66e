// What a test leaves behind is cleaned up last first: the stand-ins it
// started end before the folder they write into is removed, and a step that
// fails or hangs never keeps the others from running nor holds up the run.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { runCleanups, tempDir, waitFor } from './harness.mjs';
import { engineProcess } from './stand-in-support.mjs';

test('a folder is removed only once the stand-in that writes into it has ended', async (t) => {
  let dir;
  let engine;
  await t.test('a stand-in that writes into the test\'s folder as it stops', async (st) => {
    dir = tempDir(st, 'cleanup');
    // The stand-in engine writes its record into the folder on SIGTERM, as a stand-in saves its state.
    engine = await engineProcess(st, { dataRoot: dir, scenario: { recordPath: join(dir, 'record.json') } });
  });
  const said = await waitFor(() => /stand-in engine: SIGTERM|ENOENT/.exec(engine.output())?.[0], { what: 'the engine to stop' });
  assert.equal(said, 'stand-in engine: SIGTERM', `it wrote into its folder as it stopped:\n${engine.output()}`);
  assert.equal(existsSync(dir), false);
});

test('cleanup steps run last first, and one that fails or hangs keeps none of the others from running', async () => {
  const ran = [];
  const failures = await runCleanups([
    () => ran.push('set up first'),
    function neverEnds() {
      return new Promise(() => {});
    },
    () => {
      ran.push('set up third');
      throw new Error('ENOTEMPTY: directory not empty');
    },
    async () => ran.push('set up last'),
  ], 200);
  assert.deepEqual(ran, ['set up last', 'set up third', 'set up first']);
  assert.deepEqual(failures.map((error) => error.message), [
    'ENOTEMPTY: directory not empty',
    'a cleanup step took more than 200 ms: neverEnds',
  ]);
});

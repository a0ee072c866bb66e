// A stand-in reads back any state it wrote and sets aside any other: a file
// of another shape is renamed "<file>.unreadable" like a damaged one, the
// stand-in starts afresh, and `make run` says so in one line on its terminal
// (scripts/run.sh runs check-states.mjs before the stand-ins start).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { Project } from '../stand-ins/engine/project.mjs';
import { loadEngineState } from '../stand-ins/engine/state.mjs';
import { createPlatform } from '../stand-ins/platform/platform.mjs';
import { stateFile } from '../stand-ins/store.mjs';
import { REPO_DIR } from './build.mjs';
import { tempDir } from './harness.mjs';
import { engineProcess, platformProcess } from './stand-in-support.mjs';

const DEV_SCENARIO_FILE = join(REPO_DIR, 'tests', 'stand-ins', 'platform', 'dev-scenario.json');
const DEV_SCENARIO = JSON.parse(readFileSync(DEV_SCENARIO_FILE, 'utf8'));
const CHECK_STATES = join(REPO_DIR, 'tests', 'stand-ins', 'check-states.mjs');

// Writes `state` as the stand-in's store writes it, under `scenario` (the engine's has none).
function writeState(path, state, scenario) {
  mkdirSync(dirname(path), { recursive: true });
  stateFile(path).save(state, scenario);
}
const writeText = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};
// Writes `state` as the store would, but without the member naming its scenario.
function writeWithoutScenario(path, state, scenario) {
  writeState(path, state, scenario);
  const saved = JSON.parse(readFileSync(path, 'utf8'));
  delete saved.scenario;
  writeText(path, JSON.stringify(saved));
}

// An engine state of project prj_1 (with `fields` over a new one's) and the ended `jobs`.
const engineState = (fields = {}, jobs = [['job_1', { job_id: 'job_1', status: 'succeeded' }]]) => ({
  projects: new Map([['prj_1', { ...new Project('prj_1'), ...fields }]]),
  jobs: new Map(jobs),
});

// Files no stand-in writes, and the reason each is set aside for.
const MISSHAPEN = [
  { standIn: 'platform', name: 'an empty state of the current scenario', write: (path) => writeState(path, {}, DEV_SCENARIO), reason: 'balance is missing' },
  { standIn: 'platform', name: 'null', write: (path) => writeText(path, 'null'), reason: 'it is null, not an object' },
  { standIn: 'platform', name: 'a map where a list belongs', write: (path) => writeState(path, { ...createPlatform(DEV_SCENARIO).state, uploads: new Map() }, DEV_SCENARIO), reason: 'uploads is a map, not a list' },
  { standIn: 'platform', name: 'another format', write: (path) => writeText(path, JSON.stringify({ format: 2, scenario: 'x', state: {} })), reason: 'format is 2, not 1' },
  // Not another scenario's, to be overwritten: a file of no scenario at all.
  { standIn: 'platform', name: 'a state without its scenario', write: (path) => writeWithoutScenario(path, createPlatform(DEV_SCENARIO).state, DEV_SCENARIO), reason: 'scenario is missing' },
  { standIn: 'engine', name: 'projects of the wrong type', write: (path) => writeState(path, { ...engineState(), projects: 5 }), reason: 'projects is a number, not a map' },
  { standIn: 'engine', name: 'null', write: (path) => writeText(path, 'null'), reason: 'it is null, not an object' },
  { standIn: 'engine', name: 'a project without its runs', write: (path) => writeState(path, engineState({ runs: undefined })), reason: 'projects[prj_1].runs is missing' },
  { standIn: 'engine', name: 'an ended job that is a string', write: (path) => writeState(path, engineState({}, [['job_1', 'done']])), reason: 'jobs[job_1] is a string, not an object' },
  { standIn: 'engine', name: 'a state without its scenario', write: (path) => writeWithoutScenario(path, engineState()), reason: 'scenario is missing' },
];

// The stand-in's own read-back of `path`: whether it starts from nothing, and what it logged.
function readBack(standIn, path) {
  const notes = [];
  const store = stateFile(path, { log: (note) => notes.push(note) });
  const fresh = standIn === 'platform'
    ? createPlatform(DEV_SCENARIO, { store }).state.balance.amount === DEV_SCENARIO.balance.amount
    : loadEngineState(store).projects.size === 0;
  return { fresh, notes };
}

test('a saved state of another shape is set aside, said in one line, and the stand-in starts afresh', async (t) => {
  const dir = tempDir(t, 'saved-states');
  for (const [index, { standIn, name, write, reason }] of MISSHAPEN.entries()) {
    const path = join(dir, String(index), 'state.json');
    write(path);
    const held = readFileSync(path, 'utf8');
    const checked = spawnSync(process.execPath, [CHECK_STATES, standIn, path], { encoding: 'utf8' });
    assert.equal(checked.status, 0, `${standIn}, ${name}: ${checked.stderr}`);
    assert.equal(checked.stderr, `stand-in ${standIn}: the saved state in ${path} is not of the shape the stand-in writes (${reason}); set aside as ${path}.unreadable, starting afresh\n`, `${standIn}, ${name}`);
    assert.deepEqual([existsSync(path), readFileSync(`${path}.unreadable`, 'utf8')], [false, held], `${standIn}, ${name}: renamed as it was`);

    // The stand-in itself does the same when nothing checked before it.
    write(path);
    const { fresh, notes } = readBack(standIn, path);
    assert.ok(fresh, `${standIn}, ${name}: starts from nothing`);
    assert.deepEqual(notes, [`the saved state in ${path} is not of the shape the stand-in writes (${reason}); set aside as ${path}.unreadable, starting afresh`], `${standIn}, ${name}`);
  }
});

test('what a stand-in wrote it reads back, and the check leaves it be', async (t) => {
  const dir = tempDir(t, 'saved-states');
  const platformPath = join(dir, 'platform.json');
  const platform = createPlatform(DEV_SCENARIO, { store: stateFile(platformPath) });
  platform.state.balance.amount = 12.5;
  stateFile(platformPath).save(platform.state, DEV_SCENARIO);
  const enginePath = join(dir, 'engine.json');
  writeState(enginePath, engineState());

  const checked = spawnSync(process.execPath, [CHECK_STATES, 'platform', platformPath, 'engine', enginePath], { encoding: 'utf8' });
  assert.deepEqual([checked.status, checked.stderr], [0, '']);
  assert.equal(createPlatform(DEV_SCENARIO, { store: stateFile(platformPath) }).state.balance.amount, 12.5);
  const engine = loadEngineState(stateFile(enginePath));
  assert.deepEqual([[...engine.projects.keys()], [...engine.jobs.keys()]], [['prj_1'], ['job_1']]);
});

test('neither stand-in fails on a state of another shape: the platform answers its /api, the engine starts', async (t) => {
  const dir = tempDir(t, 'saved-states');
  const platformPath = join(dir, 'standin-platform', 'state.json');
  writeState(platformPath, {}, DEV_SCENARIO);
  const platform = await platformProcess(t, ['--scenario', DEV_SCENARIO_FILE, '--state', platformPath]);
  const balance = await platform.send('GET', '/billing/balance');
  assert.deepEqual([balance.status, balance.json.amount], [200, DEV_SCENARIO.balance.amount]);
  assert.equal((await platform.send('GET', '/research/databases')).status, 200);
  assert.match(platform.output(), /set aside as .*unreadable, starting afresh/);
  assert.doesNotMatch(platform.output(), /state read back/);

  writeState(join(dir, 'standin-engine', 'state.json'), { ...engineState(), projects: 5 });
  const engine = await engineProcess(t, { dataRoot: dir });
  const { json } = await engine.call('GET', '/projects/prj_1');
  assert.deepEqual(json.datasets, []);
  assert.match(engine.output(), /projects is a number, not a map\); set aside/);
});

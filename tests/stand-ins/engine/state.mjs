// What the stand-in engine keeps across launches, as a real engine keeps it
// on disk under its data root: every project (its dataset versions with
// their sizes and columns, the description's and the runs' files, runs and
// reports, ./project.mjs) and the jobs that have ended, with their results.
// It lives in standin-engine/state.json under TRENQ_DATA_ROOT, written
// whenever a request has changed it and read back at start (../store.mjs);
// without a data root the engine keeps nothing. STANDIN_FRESH=1 (or true,
// yes) starts afresh and replaces what the file held.
//
// Work under way dies with the engine, as a real engine's does: a job still
// running at the stop is unknown after it (404), and a run that had not
// ended comes back failed with the error code "engine_restarted".
import { join } from 'node:path';
import { shapeProblem, stateFile } from '../store.mjs';
import { endInterruptedRuns } from './analysis.mjs';
import { Project } from './project.mjs';

const isOn = (value) => ['1', 'true', 'yes'].includes(value);

/** The file the engine keeps its state in under `dataRoot`. */
const statePath = (dataRoot) => join(dataRoot, 'standin-engine', 'state.json');

/** The store of an engine started with `env`, or null when it has no data root. */
export function engineStore(env, log = (text) => console.error(`stand-in engine: ${text}`)) {
  if (!env.TRENQ_DATA_ROOT) return null;
  return stateFile(statePath(env.TRENQ_DATA_ROOT), { fresh: isOn(env.STANDIN_FRESH), log });
}

/** What keeps a saved `state` from the shape the engine writes (../store.mjs), or null. */
export const engineStateProblem = (state) =>
  shapeProblem(state, { projects: new Map([['', new Project('')]]), jobs: new Map([['', { job_id: '', status: '' }]]) });

/** The engine's state: what `store` kept (with the work under way ended), else nothing yet. */
export function loadEngineState(store) {
  const saved = store?.load(undefined, engineStateProblem) ?? {};
  const projects = new Map([...(saved.projects ?? [])].map(([pid, project]) => [pid, Project.from(project)]));
  for (const project of projects.values()) endInterruptedRuns(project);
  return { projects, jobs: saved.jobs ?? new Map() };
}

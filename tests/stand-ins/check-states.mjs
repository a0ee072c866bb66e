// Run by scripts/run.sh before the stand-ins start:
//   node tests/stand-ins/check-states.mjs [platform FILE] [engine FILE]
// sets aside each saved state that its stand-in would not read back (one that
// cannot be read, or is not of the shape the stand-in writes, ./store.mjs),
// as the stand-in itself would, but saying so in one line on the terminal of
// `make run` rather than only in the stand-in's log.
import { engineStateProblem } from './engine/state.mjs';
import { platformStateProblem } from './platform/platform.mjs';
import { stateFile } from './store.mjs';

const PROBLEM_OF = { platform: platformStateProblem, engine: engineStateProblem };

const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 2) {
  const [standIn, path] = args.slice(i, i + 2);
  const log = (text) => console.error(`stand-in ${standIn}: ${text}`);
  stateFile(path, { log }).setAsideMisshapen(PROBLEM_OF[standIn]);
}

// Keeps a stand-in's state in a JSON file across launches, so that a
// development run closed and started again finds what the one before left:
// the platform's balance, quotes, datasets, reviews and charges
// (./platform/platform.mjs), the engine's projects and ended jobs
// (./engine/state.mjs). The state is written whenever a request has changed
// it, before the answer goes out, and read back at start.
//
// A saved state belongs to the scenario it was made under, when one is given:
// a stand-in started with another scenario (or with `fresh`) begins from that
// scenario again and replaces the file. A file that cannot be read, or that
// holds anything but a state of the shape the stand-in writes, is set aside
// as "<file>.unreadable" rather than overwritten, and the stand-in starts
// afresh: it never fails on what it finds there.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

const FORMAT = 1;

// Maps are written as {"$map": [[key, value], ...]}. Anything else JSON
// cannot carry is refused, so that state no launch can read back is found
// where it is made (keep bytes and caches beside the state, not in it).
function encode(key, value) {
  if (value instanceof Map) return { $map: [...value] };
  if (value instanceof Set || ArrayBuffer.isView(value) || typeof value === 'function' || (value?.type === 'Buffer' && Array.isArray(value.data))) {
    throw new TypeError(`the stand-in's state cannot keep "${key}" across launches`);
  }
  return value;
}
const decode = (_key, value) =>
  value && typeof value === 'object' && !Array.isArray(value) && Array.isArray(value.$map) && Object.keys(value).length === 1
    ? new Map(value.$map)
    : value;

/** The identity of a scenario as given (before the defaults are laid under it). */
function scenarioKey(scenario) {
  return createHash('sha256').update(JSON.stringify(scenario ?? {})).digest('hex').slice(0, 16);
}

const kindOf = (value) =>
  value instanceof Map ? 'a map' : Array.isArray(value) ? 'a list' : value === null ? 'null' : typeof value === 'object' ? 'an object' : `a ${typeof value}`;

/**
 * What keeps `value` from the shape of `model`, as a short phrase, or null
 * when it has it: the same kind of value (a map, a list, a number, ...);
 * for an object, every member of the model, each of the model's shape; for a
 * map whose model holds an entry, every value of the shape of that entry's.
 */
export function shapeProblem(value, model, name = '') {
  if (value === undefined) return `${name} is missing`;
  if (kindOf(value) !== kindOf(model)) return `${name || 'it'} is ${kindOf(value)}, not ${kindOf(model)}`;
  if (model instanceof Map) {
    const [entry] = model.values();
    if (entry === undefined) return null;
    for (const [key, part] of value) {
      const problem = shapeProblem(part, entry, `${name}[${key}]`);
      if (problem) return problem;
    }
    return null;
  }
  if (kindOf(model) !== 'an object') return null;
  for (const [key, part] of Object.entries(model)) {
    const problem = shapeProblem(value[key], part, name ? `${name}.${key}` : key);
    if (problem) return problem;
  }
  return null;
}

/**
 * A store of the state at `path`: `load(scenario, problemOf)` gives the saved
 * state made under that scenario (null when there is none, or `fresh` was
 * asked for); `problemOf(state)` tells what keeps a state from the shape the
 * stand-in writes (null when nothing does). `save(state, scenario)` writes it
 * when it differs from what was last written. A stand-in whose state belongs
 * to no scenario leaves `scenario` out of both. `setAsideMisshapen(problemOf)`
 * only sets aside a file that load would not read back. `log` is told what
 * happened at start, in one line.
 */
export function stateFile(path, { fresh = false, log = () => {} } = {}) {
  let written = null;

  const setAside = (why) => {
    renameSync(path, `${path}.unreadable`);
    log(`the saved state in ${path} ${why}; set aside as ${path}.unreadable, starting afresh`);
    return null;
  };

  // What the file holds when it is a state of the stand-in's shape; else it is set aside. Null then or without a file.
  function readSaved(problemOf) {
    if (!existsSync(path)) return null;
    let saved;
    try {
      saved = JSON.parse(readFileSync(path, 'utf8'), decode);
    } catch (error) {
      return setAside(`could not be read (${error.message})`);
    }
    const problem = shapeProblem(saved, { format: FORMAT, scenario: '', state: {} }) ??
      (saved.format === FORMAT ? problemOf(saved.state) : `format is ${saved.format}, not ${FORMAT}`);
    return problem ? setAside(`is not of the shape the stand-in writes (${problem})`) : saved;
  }

  function load(scenario, problemOf) {
    if (fresh) {
      log(`starting afresh from the scenario; ${path} will be replaced`);
      return null;
    }
    if (!existsSync(path)) {
      log(`no saved state yet; it will be kept in ${path}`);
      return null;
    }
    const saved = readSaved(problemOf);
    if (!saved) return null;
    if (saved.scenario !== scenarioKey(scenario)) {
      log(`the saved state in ${path} belongs to another scenario; starting afresh`);
      return null;
    }
    log(`state read back from ${path}`);
    written = JSON.stringify({ format: FORMAT, scenario: saved.scenario, state: saved.state }, encode);
    return saved.state;
  }

  function save(state, scenario) {
    const text = JSON.stringify({ format: FORMAT, scenario: scenarioKey(scenario), state }, encode);
    if (text === written) return;
    mkdirSync(dirname(path), { recursive: true });
    const partial = `${path}.${process.pid}.tmp`;
    writeFileSync(partial, text);
    renameSync(partial, path);
    written = text;
  }

  return { load, save, setAsideMisshapen: (problemOf) => void readSaved(problemOf) };
}

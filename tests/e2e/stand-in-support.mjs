// The stand-ins started inside the test process, for the tests that check
// them without a browser: over HTTP (closed when the test ends) or by calling
// the engine's project routes directly; and the stand-in platform and engine
// as the processes `make run` starts.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { createJobs } from '../stand-ins/engine/jobs.mjs';
import { createProjects } from '../stand-ins/engine/projects.mjs';
import { createEngineRoutes } from '../stand-ins/engine/routes.mjs';
import { startPlatform } from '../stand-ins/platform/platform.mjs';
import { REPO_DIR } from './build.mjs';
import { onCleanup } from './harness.mjs';
import { startEngine } from './serve.mjs';

// The engine's boot token in these tests.
export const BOOT_TOKEN = 'bt';

// Sends JSON to a platform API base as the holder of `token`; answers {status, json}.
const sender = (apiBase, token) => async (method, path, body, headers = {}) => {
  const answer = await fetch(`${apiBase}${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: answer.status, json: await answer.json() };
};

/** The stand-in platform under `scenario`; `send(method, path, body, headers)` answers {status, json} as a signed-in user. */
export async function platformFor(t, scenario = {}, token = 'tok_x') {
  const running = await startPlatform({ scenario });
  onCleanup(t, () => running.close());
  return { ...running, send: sender(running.apiBase, token) };
}

export const PLATFORM_BIN = join(REPO_DIR, 'tests', 'stand-ins', 'platform', 'standin-platform');

/**
 * The stand-in platform as a process with these command-line arguments, once
 * it listens: {apiBase, send, output(), stop()}. `stop` ends it with SIGTERM
 * (SIGKILL when it has not ended 3 s later) and waits; it is stopped when the
 * test ends in any case.
 */
export async function platformProcess(t, args, token = 'tok_x') {
  const child = spawn(process.execPath, [PLATFORM_BIN, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const exited = new Promise((done) => child.once('exit', done));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    let timer;
    const late = new Promise((done) => (timer = setTimeout(() => done('late'), 3_000)));
    if ((await Promise.race([exited, late])) === 'late') child.kill('SIGKILL');
    clearTimeout(timer);
    await exited;
  };
  onCleanup(t, stop);
  const apiBase = await new Promise((resolve, reject) => {
    const read = (text) => {
      output += text;
      const listening = /listening on (\S+)/.exec(output);
      if (listening) resolve(listening[1]);
    };
    child.stdout.setEncoding('utf8').on('data', read);
    child.stderr.setEncoding('utf8').on('data', (text) => (output += text));
    exited.then(() => reject(new Error(`the stand-in platform ended:\n${output}`)));
  });
  return { apiBase, send: sender(apiBase, token), output: () => output, stop };
}

/**
 * Calls the engine's /local routes at `base` with the boot token `token`:
 * `call(method, path, body)` sends JSON (or a FormData) and answers {status,
 * json}, or {status, bytes} for a file.
 */
export function engineCaller(base, token = BOOT_TOKEN) {
  return async (method, path, body) => {
    const form = body instanceof FormData;
    const answer = await fetch(`${base}${path}`, {
      method,
      headers: { 'x-boot-token': token, ...(body === undefined || form ? {} : { 'content-type': 'application/json' }) },
      body: body === undefined || form ? body : JSON.stringify(body),
    });
    const bytes = Buffer.from(await answer.arrayBuffer());
    if (!/json/.test(answer.headers.get('content-type') ?? '')) return { status: answer.status, bytes };
    return { status: answer.status, json: bytes.length ? JSON.parse(bytes.toString()) : null };
  };
}

/**
 * The stand-in engine as the process the shell starts, with `dataRoot` as its
 * data root (where it keeps its state) and `env` added to its environment,
 * once it answers its health probe: {call(method, path, body), finish(jobId),
 * output(), stop()}. `call` is an engineCaller of its /local routes;
 * `finish` polls a job until it ends and answers its record. It is stopped
 * when the test ends in any case.
 */
export async function engineProcess(t, { dataRoot, env = {}, scenario = {} }) {
  const engine = await startEngine({ scenario, dataRoot, env });
  onCleanup(t, () => engine.stop());
  const call = engineCaller(`${engine.url}/local`, engine.token);
  const finish = async (jobId) => {
    for (;;) {
      const { json } = await call('GET', `/jobs/${jobId}`);
      if (json.status !== 'running') return json;
    }
  };
  return { call, finish, output: engine.output, stop: engine.stop };
}

/** The stand-in engine's routes under `scenario` on a port of their own; the base URL of its /local routes. */
export async function engineBase(t, scenario, platformUrl) {
  const routes = createEngineRoutes({ scenario, bootToken: BOOT_TOKEN, platformUrl });
  const server = createServer((req, res) => routes.handle(req, res));
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  onCleanup(t, () => new Promise((done) => server.close(done)));
  return `http://127.0.0.1:${server.address().port}/local`;
}

/**
 * The engine's project routes on project prj_1, called in process: `call(method, path, body)` answers a route,
 * `finish(jobId)` polls a job to its end.
 */
export function engineProjects(settings = {}, analysisSettings = () => ({})) {
  const jobs = createJobs();
  const projects = createProjects({ jobs, settings: () => settings, analysisSettings });
  const call = (method, path, body) => projects(method, `/projects/prj_1${path}`, body);
  const finish = (jobId) => {
    for (;;) {
      const job = jobs.get(jobId);
      if (job.status !== 'running') return job;
    }
  };
  return { call, finish };
}

/** The rows of a CSV text, each a list of cells (quoted cells unquoted). */
export function parseCsv(text) {
  const rows = [];
  for (const line of text.trimEnd().split('\n')) {
    const cells = [];
    for (const [, quoted, plain] of line.matchAll(/(?:^|,)(?:"((?:[^"]|"")*)"|([^,]*))/g)) cells.push(quoted === undefined ? plain : quoted.replace(/""/g, '"'));
    rows.push(cells);
  }
  return rows;
}

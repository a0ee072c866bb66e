// The stand-ins started inside the test process, for the tests that check
// them without a browser: over HTTP (closed when the test ends) or by calling
// the engine's project routes directly.
import { createServer } from 'node:http';
import { createJobs } from '../stand-ins/engine/jobs.mjs';
import { createProjects } from '../stand-ins/engine/projects.mjs';
import { createEngineRoutes } from '../stand-ins/engine/routes.mjs';
import { startPlatform } from '../stand-ins/platform/platform.mjs';

// The engine's boot token in these tests.
export const BOOT_TOKEN = 'bt';

/** The stand-in platform under `scenario`; `send(method, path, body)` answers {status, json} as a signed-in user. */
export async function platformFor(t, scenario = {}, token = 'tok_x') {
  const running = await startPlatform({ scenario });
  t.after(() => running.close());
  const send = async (method, path, body) => {
    const answer = await fetch(`${running.apiBase}${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: answer.status, json: await answer.json() };
  };
  return { ...running, send };
}

/** The stand-in engine's routes under `scenario` on a port of their own; the base URL of its /local routes. */
export async function engineBase(t, scenario, platformUrl) {
  const routes = createEngineRoutes({ scenario, bootToken: BOOT_TOKEN, platformUrl });
  const server = createServer((req, res) => routes.handle(req, res));
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  t.after(() => new Promise((done) => server.close(done)));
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

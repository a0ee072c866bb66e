// The stand-in engine's HTTP interface: the health probe the shell makes
// (GET /local/health, no token), and the /local routes the page uses, each of
// which needs the launch's boot token in "x-boot-token" (or, for links the
// browser fetches itself, the query parameter boot_token):
//
//   GET /local/jobs/{id}, DELETE /local/jobs/{id}     engine jobs (./jobs.mjs)
//   POST /local/ai/jobs; GET, DELETE /local/ai/jobs/{id}  AI relay (./relay.mjs)
//   POST /local/projects/{pid}/package                 package import (./delivery.mjs)
//   /local/projects/{pid}/...                          projects (./projects.mjs)
//
// Pages of the shell's origin may call it (CORS). Admin routes for tests, not
// under /local and without a token: GET/POST /__scenario (read, or merge
// fields into, the running scenario) and GET/DELETE /__requests (the
// requests so far: method, url, headers, at, and the decoded body if any).
import {
  SHELL_ORIGINS,
  corsHeaders,
  decodeBody,
  failure,
  readBody,
  sendJson,
  splitUrl,
  handleAdminRequest,
  withHeaders,
} from '../http.mjs';
import { createDelivery } from './delivery.mjs';
import { createJobs } from './jobs.mjs';
import { createProjects } from './projects.mjs';
import { createRelay, invalidJobRequest } from './relay.mjs';
import { loadEngineState } from './state.mjs';

const CORS = { allowMethods: ['GET', 'POST', 'DELETE', 'OPTIONS'], allowHeaders: ['x-boot-token', 'content-type'] };

function hasToken(req, query, bootToken) {
  if (!bootToken) return false;
  return req.headers['x-boot-token'] === bootToken || query.boot_token === bootToken;
}

// `scenario` is the engine's scenario object (./scenario.mjs); the health
// knobs are read from it as given at start, the others at every request.
// `pageOrigin`, when given, is answered like the shell's origins.
// Every request but the admin ones is added to `requests` as it arrives,
// and `onRequest` is told before it is answered. `store`, when given, keeps
// the projects and the ended jobs across launches (./state.mjs): the routes
// start from what it holds and save into it after every request.
export function createEngineRoutes({ scenario, bootToken, platformUrl, pageOrigin, requests = [], onRequest = () => {}, store = null }) {
  const cors = { ...CORS, origins: pageOrigin ? new Set([...SHELL_ORIGINS, pageOrigin]) : SHELL_ORIGINS };
  const statuses = [...(scenario.healthStatuses ?? [])];
  const state = loadEngineState(store);
  const save = () => store?.save(state);
  save();
  const jobs = createJobs({ settings: () => scenario.jobs ?? {}, ended: state.jobs });
  const relay = createRelay({ platformUrl, settings: () => scenario.relay ?? {} });
  const projects = createProjects({ jobs, projects: state.projects, settings: () => scenario.projects ?? {}, analysisSettings: () => scenario.analysis });
  const delivery = createDelivery({ jobs, projects: state.projects, platformUrl, settings: () => scenario.delivery ?? {} });

  // A chain of `hops` redirects that ends at `end`.
  function redirect(res, hops, end = '/local/ready') {
    res.writeHead(302, { location: hops > 1 ? `/local/hop/${hops - 1}` : end });
    res.end();
  }

  function health(res) {
    if (!statuses.length && (scenario.healthRedirect || scenario.healthRedirects)) {
      const elsewhere = typeof scenario.healthRedirect === 'string' ? scenario.healthRedirect : undefined;
      redirect(res, scenario.healthRedirects ?? 1, elsewhere);
      return;
    }
    const status = statuses.length ? statuses.shift() : 200;
    if (status === 'hang') return;
    if (status === 200 && scenario.healthBody === 'endless') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.write('{"ok":');
      return; // the rest never comes
    }
    sendJson(res, status, { ok: status === 200 });
  }

  function admin(req, res, path, body) {
    const setScenario = (next) => Object.assign(scenario, next);
    return handleAdminRequest(req, res, path, body, { scenario, setScenario, requests });
  }

  function aiJobs(req, res, rest, body) {
    if (rest === '' && req.method === 'POST') {
      const refuse = scenario.relay?.refuse;
      if (refuse) return sendJson(res, Number(refuse), failure('ai_jobs_unavailable', '引擎不代跑 AI 请求'));
      const problem = invalidJobRequest(body);
      if (problem) return sendJson(res, 422, failure('invalid_job', problem));
      return sendJson(res, 200, { job_id: relay.submit(body) });
    }
    const id = decodeURIComponent(rest.slice(1));
    if (rest.startsWith('/') && (req.method === 'GET' || req.method === 'DELETE')) {
      const job = scenario.relay?.lose ? null : req.method === 'GET' ? relay.get(id) : relay.cancel(id);
      if (!job) return sendJson(res, 404, failure('job_not_found', 'AI 作业不存在'));
      return sendJson(res, 200, job);
    }
    return sendJson(res, 405, failure('method_not_allowed', req.method));
  }

  async function local(req, res, path, body) {
    const sub = path.slice('/local'.length);
    const job = /^\/jobs\/([^/]+)$/.exec(sub);
    if (job && (req.method === 'GET' || req.method === 'DELETE')) {
      const id = decodeURIComponent(job[1]);
      if (req.method === 'GET' && jobs.unreadable(id)) return sendJson(res, 500, failure('job_record_unreadable', '作业记录无法读取'));
      const found = req.method === 'GET' ? jobs.get(id) : jobs.cancel(id);
      if (!found) return sendJson(res, 404, failure('job_not_found', '作业不存在'));
      return sendJson(res, 200, found);
    }
    if (sub === '/ai/jobs' || sub.startsWith('/ai/jobs/')) return aiJobs(req, res, sub.slice('/ai/jobs'.length), body);
    if (await delivery(req, res, sub, body)) return undefined;
    const answer = projects(req.method, sub, body);
    if (answer?.bytes) {
      res.writeHead(answer.status, { 'content-type': answer.contentType, 'content-length': answer.bytes.length });
      res.end(answer.bytes);
      return undefined;
    }
    if (answer) return sendJson(res, answer.status, answer.body);
    return sendJson(res, 404, failure('not_found', `没有这个接口：${path}`));
  }

  async function answer(req, res) {
    const { path, query } = splitUrl(req.url);
    const logged = { method: req.method, url: req.url, headers: req.headers, at: Date.now() };
    if (!path.startsWith('/__')) {
      requests.push(logged);
      onRequest();
    }
    if (req.method === 'GET' && path === '/local/health') return health(res);
    if (req.method === 'GET' && path === '/local/ready') return sendJson(res, 200, { ok: true });
    if (req.method === 'GET' && path.startsWith('/local/hop/')) return redirect(res, Number(path.slice(11)));

    const body = decodeBody(req.headers, await readBody(req));
    if (body !== undefined) logged.body = body;
    if (path.startsWith('/__')) return admin(req, res, path, body);
    if (path !== '/local' && !path.startsWith('/local/')) return sendJson(res, 404, failure('not_found', 'not found'));

    withHeaders(res, corsHeaders(req, cors));
    if (req.method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return undefined;
    }
    if (!hasToken(req, query, bootToken)) return sendJson(res, 401, failure('bad_boot_token', '缺少或错误的 boot token'));
    return local(req, res, path, body);
  }

  async function handle(req, res) {
    try {
      return await answer(req, res);
    } finally {
      save();
    }
  }

  return { handle };
}

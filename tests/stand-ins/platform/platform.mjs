// The stand-in research platform: an HTTP handler for /api (see
// ./scenario.mjs for what a scenario can script) and a server around it.
import { createServer } from 'node:http';
import {
  corsHeaders,
  decodeBody,
  failure,
  readBody,
  sendJson,
  sendText,
  sleep,
  splitUrl,
  handleAdminRequest,
  withHeaders,
} from '../http.mjs';
import { findRoute } from './routes.mjs';
import { normaliseScenario } from './scenario.mjs';
import { shapeProblem } from '../store.mjs';

const API = '/api';

const CORS = {
  allowMethods: ['GET', 'POST', 'PUT', 'DELETE', 'OPTIONS'],
  allowHeaders: [
    'Authorization',
    'Content-Type',
    'Range',
    'X-Desktop-App-Kind',
    'X-Desktop-Agent-Id',
    'X-Desktop-App-Version',
    'X-Desktop-Dataset-Compliance',
    'X-Desktop-Call-Id',
  ],
};

// The top-up page the app opens in the browser: a development run tops the
// balance up here, so that it never runs dry of money for AI calls and exports.
const TOPUP_CNY = 100;
const topupPage = (balance) => `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>Quillmoor 充值</title></head>
<body><h1>Quillmoor 充值（stand-in）</h1><p>这是开发用的替身页面，不会真正扣款。</p>
<p>当前余额 ¥${Number(balance.amount).toFixed(2)}</p>
<form method="post" action="/hub/topup"><button type="submit">充值 ¥${TOPUP_CNY}（开发用）</button></form>
<p>充值后回到 Corvanta，点「已充值，刷新」或余额即可看到新余额。</p></body></html>`;

function freshState(scenario) {
  const routeQueues = new Map();
  for (const [key, reply] of Object.entries(scenario.routes ?? {})) {
    routeQueues.set(key, Array.isArray(reply) ? structuredClone(reply) : reply);
  }
  return {
    balance: { ...scenario.balance },
    sessions: new Map(),
    routeQueues,
    chatReplies: structuredClone(scenario.chat?.replies ?? []),
    chatByAgent: new Map(Object.entries(structuredClone(scenario.chat?.byAgent ?? {}))),
    ledger: 0,
    uploads: [],
    proposals: new Map(),
    authorizations: [],
    reviewPolls: new Map(), // authorization id → polls since it was submitted, see ./authorization.mjs
    datasets: new Map(),
    agentMemories: {}, // agent id → what its development replies remember, see ./agents/index.mjs
  };
}

/** What keeps a saved `state` from the shape the platform writes (../store.mjs), or null. */
export const platformStateProblem = (state) => shapeProblem(state, freshState(normaliseScenario()));

// `store`, when given, keeps the state across launches (../store.mjs): the
// platform starts from the state saved under the same scenario, if any, and
// saves it whenever a request has changed it.
export function createPlatform(initialScenario = {}, { store = null } = {}) {
  let given = initialScenario;
  let scenario = normaliseScenario(given);
  let state = store?.load(given, platformStateProblem) ?? freshState(scenario);
  const save = () => store?.save(state, given);
  save();
  const requests = [];
  const hanging = new Set();

  // The scripted reply for `key`, if any: a list gives its next entry until
  // used up, a single reply applies every time.
  function scriptedReply(key) {
    if (!state.routeQueues.has(key)) return null;
    const entry = state.routeQueues.get(key);
    if (!Array.isArray(entry)) return entry;
    if (!entry.length) return null;
    return entry.shift();
  }

  function userOf(headers) {
    const match = /^Bearer (.+)$/.exec(String(headers.authorization ?? ''));
    if (!match) return null;
    const token = match[1].trim();
    if (token === '') return null;
    if (state.sessions.has(token)) return state.sessions.get(token);
    return scenario.tokens === 'any' ? { id: 'usr_token', email: 'token@example.com' } : null;
  }

  async function answer(res, reply, log) {
    if (reply.delayMs) await sleep(reply.delayMs);
    if (reply.hang) {
      log.status = 'hang';
      hanging.add(res);
      res.on('close', () => hanging.delete(res));
      return;
    }
    if (reply.drop) {
      log.status = 'dropped';
      res.socket?.destroy();
      return;
    }
    const status = reply.status ?? 200;
    log.status = status;
    const headers = reply.headers ?? {};
    if (reply.text !== undefined) {
      sendText(res, status, String(reply.text), reply.contentType ?? 'text/html; charset=utf-8', headers);
    } else {
      sendJson(res, status, reply.body, headers);
    }
  }

  async function handleApi(req, res, path, query, log) {
    const method = req.method;
    const key = `${method} ${path}`;
    const scripted = scriptedReply(key);
    if (scripted) save(); // its place in the reply list is used
    if (scripted?.pass) {
      // A place in the list for the built-in answer, after the reply's delay.
      if (scripted.delayMs) await sleep(scripted.delayMs);
    } else if (scripted) {
      await answer(res, scripted, log);
      return;
    }
    const route = findRoute(method, path);
    if (!route) return answer(res, { status: 404, body: failure('not_found', `没有这个接口：${path}`) }, log);
    if (route.methodNotAllowed) {
      return answer(res, { status: 405, body: failure('method_not_allowed', `${method} 不适用于 ${path}`) }, log);
    }
    const user = userOf(req.headers);
    if (route.needsUser && !user) {
      return answer(res, { status: 401, body: failure('unauthorized', '未登录或登录已过期') }, log);
    }
    const host = req.headers.host ?? '127.0.0.1';
    const ctx = {
      req,
      res,
      method,
      path,
      query,
      params: route.params,
      headers: req.headers,
      body: log.body,
      user,
      scenario,
      state,
      apiBase: `http://${host}${API}`,
    };
    const result = await route.handler(ctx);
    save();
    if (result === undefined) {
      log.status = res.statusCode;
      return;
    }
    await answer(res, result, log);
  }

  function handleAdmin(req, res, path, body) {
    return handleAdminRequest(req, res, path, body, { scenario, setScenario: api.setScenario, requests });
  }

  // Handles one request; anything outside /api, the top-up page and the admin routes is 404.
  async function handle(req, res) {
    const { path, query } = splitUrl(req.url);
    const buffer = await readBody(req);
    const body = decodeBody(req.headers, buffer);
    if (path.startsWith('/__')) return handleAdmin(req, res, path, body);
    if (path === '/hub' && req.method === 'GET') return sendText(res, 200, topupPage(state.balance), 'text/html; charset=utf-8');
    if (path === '/hub/topup' && req.method === 'POST') {
      state.balance.amount = Math.round((state.balance.amount + TOPUP_CNY) * 100) / 100;
      save();
      return sendText(res, 303, '', 'text/plain; charset=utf-8', { location: '/hub?tab=points' });
    }
    if (path !== API && !path.startsWith(`${API}/`)) return sendJson(res, 404, failure('not_found', path));

    const apiPath = path.slice(API.length) || '/';
    const log = { method: req.method, path: apiPath, query, headers: req.headers, body, status: null, at: Date.now() };
    requests.push(log);
    if (scenario.down) {
      log.status = 'dropped';
      req.socket.destroy();
      return undefined;
    }
    withHeaders(res, corsHeaders(req, CORS));
    if (req.method === 'OPTIONS') {
      log.status = 204;
      res.writeHead(204);
      res.end();
      return undefined;
    }
    try {
      await handleApi(req, res, apiPath, query, log);
    } catch (error) {
      save();
      log.status = 500;
      sendJson(res, 500, failure('stand_in_error', String(error?.stack ?? error)));
    }
    return undefined;
  }

  const api = {
    handle,
    requests,
    get scenario() {
      return scenario;
    },
    get state() {
      return state;
    },
    // Replaces the scenario and starts over: balance, sessions and reply queues.
    setScenario(next) {
      given = next;
      scenario = normaliseScenario(next);
      state = freshState(scenario);
      save();
    },
    // The /api requests of `method` and `path` (the path under /api), preflights left out.
    requestsTo(method, path) {
      return requests.filter((r) => r.method === method && r.path === path);
    },
    // Ends the requests left hanging, so that a server can close.
    releaseHanging() {
      for (const res of hanging) res.socket?.destroy();
      hanging.clear();
    },
  };
  return api;
}

// Starts the stand-in platform on 127.0.0.1:`port` (0 picks a free one).
export async function startPlatform({ port = 0, host = '127.0.0.1', scenario = {}, store = null } = {}) {
  const platform = createPlatform(scenario, { store });
  const server = createServer((req, res) => {
    platform.handle(req, res).catch((error) => {
      sendJson(res, 500, failure('stand_in_error', String(error)));
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  const url = `http://${host}:${address.port}`;
  return {
    platform,
    server,
    url,
    apiBase: `${url}${API}`,
    close() {
      platform.releaseHanging();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

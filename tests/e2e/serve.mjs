// Serves a build of the web interface as a page outside the shell sees it:
// the files at "/", the stand-in platform at "/api" (in this process), and a
// stand-in engine, started as its own process as the shell would start it, at
// "/local". Like a development proxy, the server adds the engine's boot token
// to every /local request, since a page outside the shell has none.
//
// Test hooks on the same origin: /__platform/scenario and /__platform/requests
// reach the platform's admin routes, /__engine/scenario and /__engine/requests
// the engine's.
//
// As a command, for trying the interface in a browser by hand:
//   node tests/e2e/serve.mjs [--dist DIR] [--port N] [--scenario platform.json]
// (without --dist it builds the interface first).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { createPlatform } from '../stand-ins/platform/platform.mjs';
import { stateFile } from '../stand-ins/store.mjs';
import { REPO_DIR, buildWeb } from './build.mjs';

export const ENGINE_BIN = join(REPO_DIR, 'tests', 'stand-ins', 'engine', 'trenq-engine');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createNetServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

// 43 characters of A-Z, a-z and 0-9, like the shell's boot tokens.
function bootToken() {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
  return Array.from(randomBytes(43), (byte) => alphabet[byte % alphabet.length]).join('');
}

function serveFile(distDir, req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405);
    res.end();
    return;
  }
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
  if (!file.startsWith(distDir + sep) || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
    return;
  }
  const body = readFileSync(file);
  res.writeHead(200, {
    'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
    'content-length': body.length,
    'cache-control': 'no-store',
  });
  res.end(req.method === 'HEAD' ? undefined : body);
}

// Passes the request to the engine at `path`. When the engine cannot be
// reached the connection is cut, as a page calling the engine directly
// would see it.
function proxy(req, res, port, path, extraHeaders) {
  const upstream = httpRequest(
    { host: '127.0.0.1', port, method: req.method, path, headers: { ...req.headers, ...extraHeaders, host: `127.0.0.1:${port}` } },
    (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    },
  );
  upstream.on('error', () => res.socket?.destroy());
  req.pipe(upstream);
}

async function jsonCall(url, method = 'GET', body) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${url}: HTTP ${response.status}`);
  return response.json();
}

/**
 * Starts the stand-in engine as its own process, as the shell would, and
 * waits for its health answer. `dataRoot` is its TRENQ_DATA_ROOT, where it
 * keeps its state across launches; by default a fresh folder, removed when
 * it stops. `env` adds to its environment (a value of undefined leaves a name
 * out). Answers {port, token, pid, url, output(), setScenario, requests, stop}.
 */
export async function startEngine(options) {
  // The port is free when drawn but taken only when the engine listens: another
  // process on this machine may take it first, and then a second draw is tried.
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await startEngineOnce(options);
    } catch (error) {
      if (attempt === 3 || !String(error.message).includes('EADDRINUSE')) throw error;
    }
  }
}

async function startEngineOnce({ platformApiBase, pageOrigin, scenario = {}, dataRoot = null, env = {} }) {
  const dir = mkdtempSync(join(tmpdir(), 'corvanta-e2e-engine-'));
  const scenarioPath = join(dir, 'scenario.json');
  writeFileSync(scenarioPath, JSON.stringify(scenario));
  const port = await freePort();
  const token = bootToken();
  const child = spawn(ENGINE_BIN, [], {
    cwd: dir,
    env: {
      ...process.env,
      STANDIN_FRESH: undefined, // a fresh start only when asked for
      TRENQ_PORT: String(port),
      TRENQ_BOOT_TOKEN: token,
      TRENQ_PARENT_PID: String(process.pid),
      TRENQ_DATA_ROOT: dataRoot ?? dir,
      STANDIN_PLATFORM_URL: platformApiBase,
      STANDIN_PAGE_ORIGIN: pageOrigin, // pages that run as if in the shell call the engine directly
      STANDIN_ENGINE_SCENARIO: scenarioPath,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true, // a group of its own, so that stopping reaches anything it started
  });
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (output += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (output += text));
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  let ended = null;
  exited.then((how) => (ended = how));

  const stop = async () => {
    if (ended === null) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      let timer;
      const late = new Promise((done) => (timer = setTimeout(() => done(null), 3_000)));
      const how = await Promise.race([exited, late]);
      clearTimeout(timer);
      if (how === null) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
        await exited;
      }
    }
    rmSync(dir, { recursive: true, force: true });
  };

  const deadline = Date.now() + 10_000;
  for (;;) {
    if (ended !== null) {
      await stop();
      throw new Error(`the stand-in engine ended during start-up (${JSON.stringify(ended)}):\n${output}`);
    }
    try {
      const response = await fetch(`http://127.0.0.1:${port}/local/health`, { signal: AbortSignal.timeout(500) });
      if (response.status === 200) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`the stand-in engine did not become healthy:\n${output}`);
    }
    await sleep(50);
  }

  const base = `http://127.0.0.1:${port}`;
  return {
    port,
    token,
    pid: child.pid,
    url: base,
    output: () => output,
    // Merges fields into the engine's running scenario.
    setScenario: (patch) => jsonCall(`${base}/__scenario`, 'POST', patch),
    // The requests the engine got (health probes included).
    requests: () => jsonCall(`${base}/__requests`),
    stop,
  };
}

// Starts the server. Options: distDir (a build of the web interface; without
// one only the services are served),
// platformScenario (./../stand-ins/platform/scenario.mjs), engineScenario
// (../stand-ins/engine/scenario.mjs), dataRoot (a folder in which both
// stand-ins keep their state across starts, as in `make run`'s data root:
// the platform's in standin-platform/state.json, the engine's as its
// TRENQ_DATA_ROOT; by default neither keeps any), port (0: a free one).
// Returns {url, platform, engine, close()}.
export async function startE2eServer({ distDir, platformScenario = {}, engineScenario = {}, dataRoot = null, port = 0 } = {}) {
  const root = distDir === undefined ? null : resolve(distDir);
  const store = dataRoot === null ? null : stateFile(join(dataRoot, 'standin-platform', 'state.json'));
  const platform = createPlatform(platformScenario, { store });
  let engine = null;

  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/api' || path.startsWith('/api/')) {
      platform.handle(req, res).catch(() => res.socket?.destroy());
    } else if (path.startsWith('/__platform/')) {
      req.url = `/__${req.url.slice('/__platform/'.length)}`;
      platform.handle(req, res).catch(() => res.socket?.destroy());
    } else if (path === '/local' || path.startsWith('/local/')) {
      proxy(req, res, engine.port, req.url, { 'x-boot-token': engine.token });
    } else if (path === '/__blank') {
      // An empty page of this origin, e.g. to reach its storage before the interface loads.
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>blank</title>');
    } else if (path.startsWith('/__engine/')) {
      proxy(req, res, engine.port, `/__${req.url.slice('/__engine/'.length)}`, {});
    } else if (root !== null) {
      serveFile(root, req, res);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((done, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', done);
  });
  const url = `http://127.0.0.1:${server.address().port}`;

  const closeServer = () => {
    platform.releaseHanging();
    server.closeAllConnections();
    return new Promise((done) => server.close(() => done()));
  };
  try {
    engine = await startEngine({ platformApiBase: `${url}/api`, pageOrigin: url, scenario: engineScenario, dataRoot });
  } catch (error) {
    await closeServer();
    throw error;
  }

  return {
    url,
    platform,
    engine,
    async close() {
      await closeServer();
      await engine.stop();
    },
  };
}

async function runFromCommandLine() {
  const { values } = parseArgs({
    options: {
      dist: { type: 'string' },
      port: { type: 'string', default: '0' },
      scenario: { type: 'string' },
    },
  });
  const distDir = values.dist ?? (await buildWeb());
  const platformScenario = values.scenario ? JSON.parse(readFileSync(values.scenario, 'utf8')) : {};
  const running = await startE2eServer({ distDir, platformScenario, port: Number(values.port) });
  console.log(`serving ${distDir} on ${running.url}`);
  const stop = async () => {
    await running.close();
    if (!values.dist) rmSync(distDir, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  runFromCommandLine().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

// Runs the real shell binary against the stand-in engine, each launch in
// fresh temporary directories, and cleans up after it. A test calls
// `launch(t, ...)`; everything the launch started (the shell, the engine and
// the engine's children) is killed and its directories removed when the test
// ends, whether it passed or not.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { requestClose, topLevelWindows } from './x11.mjs';

const run = promisify(execFile);

export const REPO_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD_DIR = process.env.CORVANTA_BUILD_DIR || join(REPO_DIR, 'build');
export const SHELL_BIN = join(BUILD_DIR, 'corvanta');
export const FAULT_BIN = join(BUILD_DIR, 'tests', 'corvanta_fault_build');
export const ENGINE_BIN = join(REPO_DIR, 'tests', 'stand-ins', 'engine', 'trenq-engine');
export const ARTIFACTS_DIR = join(REPO_DIR, 'artifacts', 'process-tests');

// The shell's windows as the tests see them.
export const SPLASH = { title: 'Corvanta', width: 420, height: 240 };
export const MAIN = { title: 'Corvanta', width: 1280, height: 820 };
export const isWindow = (window, kind) =>
  window.title === kind.title && window.width === kind.width && window.height === kind.height;

// The line the shell prints once the engine answers its health probe.
const HEALTHY = /^\[shell\] engine healthy on :(\d+)$/;

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `check` until it returns something other than undefined/false and
// returns that; fails after `timeoutMs` with `describe()` in the message.
export async function waitFor(check, { timeoutMs = 10_000, intervalMs = 50, what = 'condition', describe } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value !== undefined && value !== false && value !== null) return value;
    if (Date.now() > deadline) {
      const context = describe ? `\n${await describe()}` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${context}`);
    }
    await sleep(intervalMs);
  }
}

// The fields of /proc/PID/stat after the command name: [state, ppid, pgrp, ...].
function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// Whether `pid` is a live process (a zombie counts as gone).
export function isAlive(pid) {
  if (!pid) return false;
  try {
    return statFields(pid)[0] !== 'Z';
  } catch {
    return false;
  }
}

export function parentOf(pid) {
  return Number(statFields(pid)[1]);
}

export function processGroupOf(pid) {
  return Number(statFields(pid)[2]);
}

function tryKill(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

// Processes whose environment holds `marker` (an exact NAME=value entry).
function processesWithEnvironment(marker) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(marker)) found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// The ids of the sockets that process `pid` holds open.
function socketsOf(pid) {
  let fds;
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return []; // gone, or not ours to read
  }
  return fds.flatMap((fd) => {
    try {
      const socket = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      return socket ? [socket[1]] : [];
    } catch {
      return []; // closed meanwhile
    }
  });
}

const TCP_LISTEN = '0A'; // the state of a listening socket in /proc/net/tcp

// The TCP ports, IPv4 and IPv6, on which one of `pids` listens.
function listeningPortsOf(pids) {
  const sockets = new Set(pids.flatMap(socketsOf));
  const ports = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const row of readFileSync(table, 'utf8').trim().split('\n').slice(1)) {
      const [, local, , state, , , , , , inode] = row.trim().split(/\s+/);
      if (state === TCP_LISTEN && sockets.has(inode)) ports.add(parseInt(local.split(':')[1], 16));
    }
  }
  return [...ports].sort((a, b) => a - b);
}

// Whether a TCP connection to `host`:`port` is accepted (false when refused).
export function accepts(host, port) {
  return new Promise((done, fail) => {
    const socket = connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', (error) => (error.code === 'ECONNREFUSED' ? done(false) : fail(error)));
  });
}

// A listener of the test's on 127.0.0.1 that notes the head of every request
// it is handed and answers 502: `lines()` gives each head's first line (for a
// proxy: "GET http://host/path HTTP/1.1", or "CONNECT host:443 HTTP/1.1"),
// `heads()` the whole heads. With `asksLogin`, as a proxy that wants a login,
// it answers a request without Proxy-Authorization with a Basic challenge.
// It closes when the test ends.
export async function countingListener(t, { asksLogin = false } = {}) {
  const heads = [];
  const { port } = await loopbackListener(t, (socket) => {
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk.toString('latin1');
      const end = text.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = text.slice(0, end);
      heads.push(head);
      text = text.slice(end + 4);
      if (asksLogin && !/^proxy-authorization:/im.test(head))
        socket.write('HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate: Basic realm="institution"\r\ncontent-length: 0\r\n\r\n');
      else socket.end('HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\nconnection: close\r\n\r\n');
    });
  });
  return { port, url: `http://127.0.0.1:${port}`, heads: () => [...heads], lines: () => heads.map((head) => head.split('\r\n')[0]) };
}

// A TCP listener of the test's on 127.0.0.1 handing each connection to
// `onSocket(socket, sockets)`; every socket in `sockets` (each connection, and
// any the handler adds) is destroyed when the test ends, and the listener closed.
async function loopbackListener(t, onSocket) {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    onSocket(socket, sockets);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    return new Promise((done) => server.close(done));
  });
  return server.address();
}

// A proxy of the test's on 127.0.0.1 that wants a login, as an institution's
// does: a request whose Proxy-Authorization is not Basic `login`
// ("user:password") is answered 407 with a Basic challenge, on a connection
// kept open; a CONNECT that gives it is tunnelled to 127.0.0.1:`tunnelTo`,
// whatever host it names (only the proxy knows the platform's name). It notes
// every head: `asked()` gives {line, login} for each, `login` being the
// "user:password" it gave, or null. `changeLogin(next)` makes it take `next`
// only from then on, as a proxy whose password was changed. It closes when the
// test ends. With `asksLater`, it wants no login until `askForLogins()`, which
// closes every connection open by then, so that the next request meets the
// challenge.
export async function loginProxy(t, { login, tunnelTo, asksLater = false }) {
  const asked = [];
  let asking = !asksLater;
  let connections = new Set();
  const { port } = await loopbackListener(t, (socket, sockets) => {
    connections = sockets;
    let text = '';
    const onData = (chunk) => {
      text += chunk.toString('latin1');
      const end = text.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = text.slice(0, end);
      text = text.slice(end + 4);
      const line = head.split('\r\n')[0];
      const basic = /^proxy-authorization:\s*Basic\s+(\S+)\s*$/im.exec(head);
      const given = basic ? Buffer.from(basic[1], 'base64').toString('utf8') : null;
      asked.push({ line, login: given });
      if (asking && given !== login) {
        socket.write('HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate: Basic realm="institution"\r\ncontent-length: 0\r\n\r\n');
        return;
      }
      if (!line.startsWith('CONNECT ')) {
        socket.end('HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\nconnection: close\r\n\r\n');
        return;
      }
      socket.off('data', onData);
      const upstream = connect({ host: '127.0.0.1', port: tunnelTo });
      sockets.add(upstream);
      upstream.on('close', () => sockets.delete(upstream));
      upstream.on('error', () => socket.destroy());
      socket.on('close', () => upstream.destroy());
      upstream.once('connect', () => {
        socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
        if (text) upstream.write(Buffer.from(text, 'latin1'));
        socket.pipe(upstream).pipe(socket);
      });
    };
    socket.on('data', onData);
  });
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    asked: () => [...asked],
    changeLogin: (next) => (login = next),
    askForLogins() {
      asking = true;
      for (const socket of [...connections]) socket.destroy();
    },
  };
}

// An https server of the test's on 127.0.0.1 for `host`, with a certificate
// made for the test (openssl), answering with `answer(request, response)`.
// `certificate` is the certificate's PEM file, for the shell to trust.
export async function tlsServer(t, host, answer) {
  const dir = tempDir(t);
  const key = join(dir, 'key.pem');
  const certificate = join(dir, 'certificate.pem');
  await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', certificate, '-days', '1',
    '-subj', `/CN=${host}`, '-addext', `subjectAltName=DNS:${host}`]);
  const server = createHttpsServer({ key: readFileSync(key), cert: readFileSync(certificate) }, answer);
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    return new Promise((done) => server.close(done));
  });
  return { port: server.address().port, certificate };
}

// The mapped top-level windows of process `pid` on `display`: [{ id, title, width, height }].
export async function mappedWindows(pid, display = process.env.DISPLAY) {
  return (await topLevelWindows(display))
    .filter((w) => w.pid === pid && w.mapped)
    .map(({ id, title, width, height }) => ({ id, title, width, height }));
}

let launches = 0;

export class Shell {
  constructor({ child, dataRoot, home, recordPath, inheritedPath, scenarioMarker, name, display }) {
    Object.assign(this, { child, dataRoot, home, recordPath, inheritedPath, scenarioMarker, name, display });
    this.pid = child.pid;
    this.stdout = '';
    this.stderr = '';
    this.exit = null; // { code, signal, at } once the shell has ended
    const ended = (stream, name) => {
      stream.setEncoding('utf8').on('data', (text) => (this[name] += text));
      return new Promise((done) => stream.on('close', done));
    };
    this.outputEnded = Promise.all([ended(child.stdout, 'stdout'), ended(child.stderr, 'stderr')]);
    this.exited = new Promise((done) => {
      child.on('exit', (code, signal) => {
        this.exit = { code, signal, at: Date.now() };
        done(this.exit);
      });
    });
  }

  get logPath() {
    return join(this.dataRoot, 'logs', 'engine.log');
  }

  // The complete lines written to `stream` so far.
  lines(stream) {
    const lines = this[stream].split('\n');
    lines.pop(); // the unfinished rest, empty after a final line feed
    return lines;
  }

  describe() {
    return `shell ${this.name} (pid ${this.pid}) exit=${JSON.stringify(this.exit)}\n` +
      `--- stdout ---\n${this.stdout}--- stderr ---\n${this.stderr}`;
  }

  // Waits for a whole line on `stream` ("stdout" or "stderr") that equals
  // `expected` (a string) or matches it (a RegExp); returns the line.
  waitForLine(stream, expected, timeoutMs = 10_000) {
    const matches = (line) => (typeof expected === 'string' ? line === expected : expected.test(line));
    return waitFor(() => this.lines(stream).find(matches), {
      timeoutMs,
      what: `${stream} line ${expected}`,
      describe: () => this.describe(),
    });
  }

  // Waits for the healthy line on stdout; returns the engine's port.
  async waitForHealthy(timeoutMs = 10_000) {
    return Number(HEALTHY.exec(await this.waitForLine('stdout', HEALTHY, timeoutMs))[1]);
  }

  // Waits for the shell to end, then briefly for the last of its output
  // (helpers that share its streams may hold them open a little longer).
  async waitForExit(timeoutMs = 10_000) {
    await waitFor(() => this.exit, { timeoutMs, what: 'the shell to exit', describe: () => this.describe() });
    await Promise.race([this.outputEnded, sleep(500)]);
    return this.exit;
  }

  // The stand-in engine's record, once written and satisfying `until`.
  engineRecord({ until = () => true, timeoutMs = 10_000 } = {}) {
    return waitFor(
      () => {
        if (!existsSync(this.recordPath)) return undefined;
        const record = JSON.parse(readFileSync(this.recordPath, 'utf8'));
        return until(record) ? record : undefined;
      },
      { timeoutMs, what: 'the engine record', describe: () => this.describe() },
    );
  }

  readEngineRecord() {
    return existsSync(this.recordPath) ? JSON.parse(readFileSync(this.recordPath, 'utf8')) : null;
  }

  windows() {
    return mappedWindows(this.pid, this.display);
  }

  // The pids of the shell's process group: the shell and its web view helpers.
  groupPids() {
    return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).filter((pid) => {
      try {
        return processGroupOf(pid) === this.pid && isAlive(pid);
      } catch {
        return false;
      }
    });
  }

  // The TCP ports on which the shell or one of its web view helpers listens.
  listeningPorts() {
    return listeningPortsOf(this.groupPids());
  }

  // Waits until the shell's mapped windows satisfy `check(windows)`; returns them.
  waitForWindows(check, what, timeoutMs = 15_000) {
    let last = [];
    return waitFor(
      async () => {
        last = await this.windows();
        return check(last) ? last : undefined;
      },
      { timeoutMs, intervalMs: 100, what, describe: () => `windows: ${JSON.stringify(last)}\n${this.describe()}` },
    );
  }

  waitForSplash() {
    return this.waitForWindows((ws) => ws.some((w) => isWindow(w, SPLASH)), 'the splash window').then((ws) =>
      ws.find((w) => isWindow(w, SPLASH)),
    );
  }

  // Waits until the main window is mapped and the splash is gone.
  waitForMainOnly() {
    return this.waitForWindows(
      (ws) => ws.length === 1 && isWindow(ws[0], MAIN),
      'the main window alone',
    ).then((ws) => ws[0]);
  }

  // Waits until every process of the shell's group (its web view helpers
  // linger a while after it) has ended.
  waitForGroupGone(timeoutMs = 10_000) {
    return waitFor(() => this.groupPids().length === 0, { timeoutMs, what: 'the shell\'s helpers to end', describe: () => this.describe() });
  }

  // Evaluates a script in the main window's page, or in that of the window
  // labelled `window` (test build only), and returns its value; a script that
  // fails throws its error text.
  async page(script, timeoutMs = 10_000, window = 'main') {
    this.pageCalls = (this.pageCalls ?? 0) + 1;
    const id = window === 'main' ? `${this.pageCalls}` : `${this.pageCalls}@${window}`;
    this.child.stdin.write(`${id}\t${script.replaceAll('\n', ' ')}\n`);
    const line = await this.waitForLine('stdout', new RegExp(`^\\[page ${id}\\] `), timeoutMs);
    const answer = line.slice(`[page ${id}] `.length);
    if (answer.startsWith('error: ')) throw new Error(`page script failed: ${answer}`);
    return JSON.parse(answer);
  }

  // Polls a page script until its value satisfies `check`; returns the value.
  async waitForPage(script, check, what, timeoutMs = 10_000, window = 'main') {
    let last;
    return waitFor(
      async () => {
        last = await this.page(script, 10_000, window);
        return check(last) ? last : undefined;
      },
      { timeoutMs, intervalMs: 100, what, describe: () => `last value: ${JSON.stringify(last)}\n${this.describe()}` },
    );
  }

  signal(name) {
    this.child.kill(name);
  }

  // Asks a window to close, as its close button does.
  closeWindow(window) {
    return requestClose(window.id, this.display);
  }

  // Best-effort picture of a window for a person looking at a failure later.
  async screenshot(window, label) {
    try {
      mkdirSync(ARTIFACTS_DIR, { recursive: true });
      await run('import', ['-display', this.display, '-window', String(window.id), join(ARTIFACTS_DIR, `${label}.png`)], {
        timeout: 5_000,
      });
    } catch {
      // pictures are a convenience only
    }
  }

  // Kills the shell (its whole group: web view helpers included), then every
  // engine process this launch started (found by the scenario file named in
  // their environment, which the engine's children inherit too).
  async cleanup() {
    this.child.stdin.destroy();
    if (!this.exit) {
      tryKill(-this.pid, 'SIGKILL');
      await Promise.race([this.exited, sleep(5_000)]);
    }
    for (let round = 0; round < 3; round += 1) {
      const left = processesWithEnvironment(this.scenarioMarker);
      if (!left.length) break;
      for (const pid of left) tryKill(pid, 'SIGKILL');
      await sleep(50);
    }
  }
}

// What each test started: its shells first, then the servers they used (a
// display, a session bus), then its directories, are cleaned up by one hook
// when the test ends.
const cleanups = new WeakMap();

function registerCleanup(t) {
  let entry = cleanups.get(t);
  if (!entry) {
    entry = { shells: [], servers: [], dirs: [] };
    cleanups.set(t, entry);
    t.after(async () => {
      await Promise.all(entry.shells.map((shell) => shell.cleanup()));
      await Promise.all(entry.servers.map((server) => server.stop()));
      for (const dir of entry.dirs) rmSync(dir, { recursive: true, force: true });
    });
  }
  return entry;
}

// Starts a server of the test's own and returns the first line it writes on
// descriptor `fd` (where it says how to reach it); it is stopped when the test ends.
async function startServer(t, command, args, fd, env = process.env) {
  const stdio = ['ignore', 'ignore', 'pipe'];
  stdio[fd] = 'pipe';
  const server = spawn(command, args, { stdio, env });
  let errors = '';
  server.stderr.setEncoding('utf8').on('data', (text) => (errors += text));
  const exited = new Promise((done) => server.on('exit', done));
  registerCleanup(t).servers.push({
    stop: () => {
      server.kill('SIGTERM');
      return Promise.race([exited, sleep(5_000)]);
    },
  });
  let said = '';
  server.stdio[fd].setEncoding('utf8').on('data', (text) => (said += text));
  return waitFor(() => said.includes('\n') && said.slice(0, said.indexOf('\n')), {
    what: `${command} to start`,
    describe: () => errors,
  });
}

// An X display of the test's own (Xvfb), for tests that need what the shared
// one cannot promise, such as where the input focus is: ":N".
export async function privateDisplay(t) {
  const number = await startServer(t, 'Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], 3);
  return `:${number}`;
}

// A session bus of the test's own (dbus-daemon): its address, for
// DBUS_SESSION_BUS_ADDRESS. It starts no services (a desktop's bus would
// start the accessibility bus, which marks the test display as its own and
// outlives the test), so shells on it run with NO_AT_BRIDGE.
export function sessionBus(t) {
  const config = join(tempDir(t), 'bus.conf');
  writeFileSync(
    config,
    `<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${tmpdir()}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`,
  );
  return startServer(t, 'dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1'], 1);
}

// An accessibility bus of the test's own, with its registry, for the windows
// of shells on `display`: its address, for AT_SPI_BUS_ADDRESS, through which
// GTK's windows show what they say (accessibility.mjs reads it). Shells of
// any user may use it.
export async function accessibilityBus(t, display) {
  const config = join(tempDir(t), 'accessibility-bus.conf');
  writeFileSync(
    config,
    `<busconfig>
  <type>accessibility</type>
  <listen>unix:tmpdir=${tmpdir()}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`,
  );
  const address = await startServer(t, 'dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1'], 1);
  // The registry says on its standard output that it has taken its name.
  const env = { ...process.env, AT_SPI_BUS_ADDRESS: address, DBUS_SESSION_BUS_ADDRESS: 'disabled:', DISPLAY: display };
  await startServer(t, '/usr/libexec/at-spi2-registryd', [], 1, env);
  return address;
}

// A fresh temporary directory, removed when the test ends.
export function tempDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'corvanta-process-'));
  registerCleanup(t).dirs.push(dir);
  return dir;
}

// Starts the shell. Options:
//   scenario   what the stand-in engine does (see tests/stand-ins/engine/scenario.mjs)
//   env        extra environment for the shell (a value of null removes a name)
//   args       command-line arguments
//   bin        the shell binary (SHELL_BIN or FAULT_BIN)
//   engineBin  the value of TRENQ_ENGINE_BIN (default: the stand-in engine)
//   cwd        the shell's working directory (default: the launch's directory)
//   dir        the launch's directory, holding HOME and the data root; pass
//              one from tempDir(t) to give several launches the same data
//              root (default: a fresh one)
//   user       { uid, gid } to run the shell as (default: the test's own)
// The shell also inherits, as descriptor 3, a file it must not hand on to the
// engine: `shell.inheritedPath` names it.
export function launch(t, { scenario = {}, env = {}, args = [], bin = SHELL_BIN, engineBin = ENGINE_BIN, cwd, dir, user } = {}) {
  dir ??= tempDir(t);
  launches += 1;
  const name = `${launches}`;
  const home = join(dir, 'home');
  const dataRoot = join(dir, 'data');
  mkdirSync(home, { recursive: true });
  const recordPath = join(dir, `engine-record-${name}.json`);
  const scenarioPath = join(dir, `scenario-${name}.json`);
  writeFileSync(scenarioPath, JSON.stringify({ recordPath, ...scenario }));
  const inheritedPath = join(dir, `inherited-${name}`);
  writeFileSync(inheritedPath, 'a descriptor the engine must not get\n');

  const shellEnv = {
    ...process.env,
    // No session bus unless a test gives one: where dbus-x11 is installed the
    // shell would start one for the display (with an accessibility bus),
    // whose processes outlive it in its group.
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    HOME: home,
    TRENQ_DATA_ROOT: dataRoot,
    TRENQ_ENGINE_BIN: engineBin,
    STANDIN_ENGINE_SCENARIO: scenarioPath,
  };
  for (const key of ['TRENQ_DEV_ENGINE', 'CORVANTA_TEST_FAULT']) delete shellEnv[key];
  for (const [key, value] of Object.entries(env)) {
    if (value === null) delete shellEnv[key];
    else shellEnv[key] = value;
  }

  const inherited = openSync(inheritedPath, 'r');
  let child;
  try {
    child = spawn(bin, args, {
      cwd: cwd ?? dir,
      env: shellEnv,
      // stdin is a pipe rather than the null device, so that an engine
      // given the shell's stdin would show it.
      stdio: ['pipe', 'pipe', 'pipe', inherited],
      detached: true, // a group of its own, so cleanup reaches the web view helpers too
      ...user,
    });
  } finally {
    closeSync(inherited);
  }
  const shell = new Shell({
    child,
    dataRoot,
    home,
    recordPath,
    inheritedPath,
    scenarioMarker: `STANDIN_ENGINE_SCENARIO=${scenarioPath}`,
    name,
    display: shellEnv.DISPLAY,
  });
  registerCleanup(t).shells.push(shell);
  return shell;
}

// One launch of the test build sharing `dir` with others: waits for the
// page, runs `work` with the shell, then closes the main window (an orderly
// exit), waits for the end and returns what `work` returned.
export async function session(t, dir, work) {
  const shell = launch(t, { bin: FAULT_BIN, dir });
  const main = await shell.waitForMainOnly();
  await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
  const result = await work(shell);
  await shell.closeWindow(main);
  const exit = await shell.waitForExit(15_000);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, shell.describe());
  await shell.waitForGroupGone();
  return result;
}

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, renameSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { failure, sendJson } from '../http.mjs';
import { createEngineRoutes } from './routes.mjs';
import { loadScenario } from './scenario.mjs';
import { engineStore } from './state.mjs';

const PARENT_CHECK_MS = 500;

// Our process group, read from /proc (node has no getpgid).
function processGroup() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

// Every open descriptor and what it points at ("socket:[123]", a path, ...).
// The descriptor of the directory listing itself is gone by the time we
// resolve the links, so it drops out.
function openDescriptors() {
  const fds = {};
  for (const fd of readdirSync('/proc/self/fd')) {
    try {
      fds[fd] = readlinkSync(`/proc/self/fd/${fd}`);
    } catch {
      // closed in the meantime
    }
  }
  return fds;
}

// Variable names that occur more than once in the environment we were given.
function duplicateEnvironmentNames() {
  const seen = new Set();
  const duplicates = new Set();
  for (const entry of readFileSync('/proc/self/environ', 'latin1').split('\0')) {
    if (!entry) continue;
    const name = entry.slice(0, entry.indexOf('='));
    if (seen.has(name)) duplicates.add(name);
    seen.add(name);
  }
  return [...duplicates];
}

// Ends the engine once the process that started it (TRENQ_PARENT_PID) is
// gone without having stopped it: a shell killed outright, or a test run
// interrupted, leaves no engine behind. Process 1 is nobody's parent to watch.
function endWithParent(parentPid) {
  if (!Number.isInteger(parentPid) || parentPid <= 1) return;
  const watch = setInterval(() => {
    try {
      process.kill(parentPid, 0);
    } catch (error) {
      if (error.code !== 'ESRCH') return;
      console.error(`stand-in engine: its parent (pid ${parentPid}) is gone; ending`);
      process.exit(0);
    }
  }, PARENT_CHECK_MS);
  watch.unref();
}

export function main() {
  const openFds = openDescriptors();
  const scenario = loadScenario();
  const port = Number(process.env.TRENQ_PORT);
  const record = {
    pid: process.pid,
    pgid: processGroup(),
    cwd: process.cwd(),
    stdin: readlinkSync('/proc/self/fd/0'),
    openFds,
    env: { ...process.env },
    duplicateEnv: duplicateEnvironmentNames(),
    requests: [],
    childPid: null,
    sigterm: false,
    sigtermCount: 0,
  };
  const save = () => {
    if (!scenario.recordPath) return;
    const partial = `${scenario.recordPath}.${process.pid}.tmp`;
    writeFileSync(partial, JSON.stringify(record, null, 2));
    renameSync(partial, scenario.recordPath);
  };

  console.error(`stand-in engine: started (pid ${process.pid})`);
  // An engine that ignores SIGTERM ignores its parent's end too: it stays.
  if (!scenario.ignoreSigterm) endWithParent(Number(process.env.TRENQ_PARENT_PID));

  if (scenario.spawnChild) {
    const child = spawn('sleep', ['600'], { stdio: 'ignore' });
    record.childPid = child.pid;
  }
  save();

  process.on('SIGTERM', () => {
    record.sigterm = true;
    record.sigtermCount += 1;
    save();
    console.log('stand-in engine: SIGTERM');
    if (scenario.ignoreSigterm) return;
    setTimeout(() => process.exit(0), scenario.sigtermExitDelayMs ?? 0);
  });

  if (scenario.exitAfterMs !== undefined) {
    setTimeout(() => {
      if (scenario.exitSignal) process.kill(process.pid, scenario.exitSignal);
      else process.exit(scenario.exitCode ?? 0);
    }, scenario.exitAfterMs);
  }

  const routes = createEngineRoutes({
    scenario,
    bootToken: process.env.TRENQ_BOOT_TOKEN,
    platformUrl: process.env.STANDIN_PLATFORM_URL,
    pageOrigin: process.env.STANDIN_PAGE_ORIGIN,
    requests: record.requests,
    onRequest: save, // so the record holds a request before the shell sees its answer
    store: engineStore(process.env),
  });
  const server = createServer((req, res) => {
    routes.handle(req, res)
      .catch((error) => sendJson(res, 500, failure('stand_in_error', String(error))))
      .finally(save); // with the body, once read
  });

  const listen = () =>
    server.listen(port, '127.0.0.1', () => console.log(`stand-in engine listening on :${port}`));
  if (scenario.neverListen) {
    setInterval(() => {}, 1 << 30);
  } else if (scenario.listenAfterMs) {
    setTimeout(listen, scenario.listenAfterMs);
  } else {
    listen();
  }
}

import { spawn } from 'node:child_process';
import { readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadScenario } from './scenario.mjs';

// Our process group, read from /proc (node has no getpgid).
function processGroup() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

export function main() {
  const scenario = loadScenario();
  const port = Number(process.env.TRENQ_PORT);
  const record = {
    pid: process.pid,
    pgid: processGroup(),
    cwd: process.cwd(),
    stdin: readlinkSync('/proc/self/fd/0'),
    openFds: [],
    env: { ...process.env },
    requests: [],
    childPid: null,
    sigterm: false,
  };
  const save = () => {
    if (scenario.recordPath) writeFileSync(scenario.recordPath, JSON.stringify(record, null, 2));
  };

  if (scenario.spawnChild) {
    const child = spawn('sleep', ['600'], { stdio: 'ignore' });
    record.childPid = child.pid;
  }
  save();

  process.on('SIGTERM', () => {
    record.sigterm = true;
    save();
    console.log('stand-in engine: SIGTERM');
    if (!scenario.ignoreSigterm) process.exit(0);
  });

  if (scenario.exitAfterMs !== undefined) {
    setTimeout(() => {
      if (scenario.exitSignal) process.kill(process.pid, scenario.exitSignal);
      else process.exit(scenario.exitCode ?? 0);
    }, scenario.exitAfterMs);
  }

  const statuses = [...(scenario.healthStatuses ?? [])];
  const server = createServer((req, res) => {
    record.requests.push({ method: req.method, url: req.url, headers: req.headers });
    save();
    if (req.method === 'GET' && req.url === '/local/health') {
      const status = statuses.length ? statuses.shift() : 200;
      if (status === 'hang') return;
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ ok: status === 200 }));
      return;
    }
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ detail: { code: 'not_found', message: 'not found' } }));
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

// Runs the browser tests: builds the web interface once for pages outside
// the shell, runs every tests/e2e/*.test.mjs against that build with Node's
// test runner, and removes the build. Arguments go to `node --test` (e.g.
// a file to run alone).
import { spawn } from 'node:child_process';
import { readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildWeb } from './build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const started = Date.now();
const dist = await buildWeb();
console.log(`# web interface built in ${Date.now() - started} ms`);

const args = process.argv.slice(2);
const files = args.some((a) => a.endsWith('.mjs'))
  ? []
  : readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join(here, f));

const child = spawn(process.execPath, ['--test', '--test-concurrency=4', ...args, ...files], {
  stdio: 'inherit',
  env: { ...process.env, CORVANTA_E2E_DIST: dist },
});
const forward = (signal) => child.kill(signal);
process.on('SIGINT', forward);
process.on('SIGTERM', forward);
child.on('exit', (code, signal) => {
  rmSync(dist, { recursive: true, force: true });
  process.exit(code ?? (signal ? 1 : 0));
});

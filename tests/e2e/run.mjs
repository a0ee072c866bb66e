// Runs the browser tests: builds the web interface once for pages outside
// the shell, runs every tests/e2e/*.test.mjs against that build with Node's
// test runner, and removes the build. Arguments go to `node --test` (e.g.
// a file to run alone).
//
// Files run four at a time, the tests of one file one after another. The
// walks of the whole chain (chain.test.mjs) take about four minutes in turn,
// as long as all the other files take three at a time; the runner, which
// takes files in the order of their names, would start them only after the
// card files. So they run in a runner of their own from the start, beside
// the others three at a time, and their report follows the others'.
import { spawn } from 'node:child_process';
import { readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildWeb } from './build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const PLACES = 4;
const WALKS = 'chain.test.mjs';
// A test that hangs (a stand-in that never answers, a page that never
// settles) fails after this long instead of holding the whole run; the
// longest test, a walk of the chain, takes about a minute.
const TEST_TIMEOUT_MS = 600_000;

const started = Date.now();
const dist = await buildWeb();
console.log(`# web interface built in ${Date.now() - started} ms`);

const args = process.argv.slice(2);
const named = args.some((a) => a.endsWith('.mjs'));
const files = named ? [] : readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
// [files, places, whether its report waits for the others]
const runs = named || !files.includes(WALKS)
  ? [[files, PLACES, false]]
  : [
      [files.filter((f) => f !== WALKS), PLACES - 1, false],
      [[WALKS], 1, true],
    ];

const children = runs.map(([group, places, held]) => {
  const child = spawn(process.execPath, ['--test', `--test-concurrency=${places}`, `--test-timeout=${TEST_TIMEOUT_MS}`, ...args, ...group.map((f) => join(here, f))], {
    stdio: held ? ['ignore', 'pipe', 'pipe'] : 'inherit',
    env: { ...process.env, CORVANTA_E2E_DIST: dist },
  });
  let report = held ? `# ${group.join(', ')}, run beside the others:\n` : '';
  if (held) for (const stream of [child.stdout, child.stderr]) stream.setEncoding('utf8').on('data', (text) => (report += text));
  // Read once it has ended, when the whole report is in.
  const ended = new Promise((done) => child.once('close', (code, signal) => done({ code: code ?? (signal ? 1 : 0), report })));
  return { child, ended };
});

const forward = (signal) => children.forEach(({ child }) => child.kill(signal));
process.on('SIGINT', forward);
process.on('SIGTERM', forward);
const results = [];
for (const { ended } of children) {
  const result = await ended;
  process.stdout.write(result.report);
  results.push(result.code);
}
rmSync(dist, { recursive: true, force: true });
process.exit(results.find((code) => code !== 0) ?? 0);

// Runs the stand-in platform as a process:
//   standin-platform [--port N] [--host H] [--scenario FILE] [--state FILE [--fresh]]
// It listens on 127.0.0.1 (port 0, the default, picks a free one), prints
// "stand-in platform listening on http://HOST:PORT/api" once it does, logs
// each /api request on stderr, and stops on SIGTERM or SIGINT.
// With --state it keeps its state in FILE across launches (../store.mjs);
// --fresh starts from the scenario again and replaces what FILE held.
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { startPlatform } from './platform.mjs';
import { stateFile } from '../store.mjs';

export async function main(argv = process.argv.slice(2)) {
  const { values } = parseArgs({
    args: argv,
    options: {
      port: { type: 'string', default: '0' },
      host: { type: 'string', default: '127.0.0.1' },
      scenario: { type: 'string' },
      state: { type: 'string' },
      fresh: { type: 'boolean', default: false },
    },
  });
  const scenario = values.scenario ? JSON.parse(readFileSync(values.scenario, 'utf8')) : {};
  const log = (text) => console.error(`stand-in platform: ${text}`);
  const store = values.state ? stateFile(values.state, { fresh: values.fresh, log }) : null;
  const running = await startPlatform({ port: Number(values.port), host: values.host, scenario, store });
  running.server.on('request', (req, res) => {
    const origin = req.headers.origin ? ` (origin ${req.headers.origin})` : '';
    res.on('finish', () => console.error(`stand-in platform: ${req.method} ${req.url} -> ${res.statusCode}${origin}`));
  });
  console.log(`stand-in platform listening on ${running.apiBase}`);
  const stop = async () => {
    await running.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

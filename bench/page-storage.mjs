// How many complete projects fit in the page storage of the real shell
// (WebKitGTK), for a dataset of 10 and of 100 columns. A complete project is
// the one the chain walk stores once it has taken the example question to a
// report (tests/e2e/chain.test.mjs keeps it in artifacts/e2e/chain-project.json;
// without that file this runs the walk first). The stand-ins' dataset has 10
// columns; for 100, every list and table of the project that goes column by
// column is widened with columns made from the real ones. In the shell's
// page, copies of the project are stored the way the project store writes
// them until WebKit refuses the write. It prints figures; it is not a test.
//
//   node bench/page-storage.mjs                  (needs a build: BUILD_DIR=build scripts/build.sh)
//   WIDTHS=10,100,500 node bench/page-storage.mjs
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { FAULT_BIN, REPO_DIR, launch } from '../tests/process/harness.mjs';

const WIDTHS = (process.env.WIDTHS ?? '10,100').split(',').map(Number);
const CHAIN_PROJECT = join(REPO_DIR, 'artifacts', 'e2e', 'chain-project.json');

// The shell needs a display: without one, run again on a virtual one.
if (!process.env.DISPLAY) {
  const again = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}

if (!existsSync(CHAIN_PROJECT)) {
  console.log('walking the chain once for a complete project …');
  const walk = spawnSync(process.execPath, ['tests/e2e/run.mjs', '--test-name-pattern=a question becomes a report', 'tests/e2e/chain.test.mjs'], {
    cwd: REPO_DIR,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  if (walk.status !== 0 || !existsSync(CHAIN_PROJECT)) throw new Error('the chain walk did not finish');
}
const complete = JSON.parse(readFileSync(CHAIN_PROJECT, 'utf8'));

// ---------------------------------------------------------------- widening

const columnsOf = (project) =>
  project.cards.find((card) => card.kind === 'import_check').data.import_result.profile_summary.columns.map((column) => column.name);

/** Every text equal to a column name in `value`, deeply. */
function mentioned(value, names, found = new Set()) {
  if (typeof value === 'string') {
    if (names.has(value)) found.add(value);
  } else if (Array.isArray(value)) value.forEach((item) => mentioned(item, names, found));
  else if (value !== null && typeof value === 'object') {
    for (const [key, item] of Object.entries(value)) {
      if (names.has(key)) found.add(key);
      mentioned(item, names, found);
    }
  }
  return found;
}

/** `value` with the column `from` renamed `to` wherever a text or a key is exactly that name. */
function renamed(value, from, to) {
  if (value === from) return to;
  if (Array.isArray(value)) return value.map((item) => renamed(item, from, to));
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.entries(value).map(([key, item]) => [key === from ? to : key, renamed(item, from, to)]));
}

/**
 * The project as if its dataset had `width` columns: a list whose members
 * speak of three or more columns, or an object keyed by three or more
 * columns, gets one more member per added column, copied from the member of
 * the column it is made from. The project's own lists (cards, messages,
 * decisions) are walked into but never widened.
 */
function widen(project, width) {
  const columns = columnsOf(project);
  const names = new Set(columns);
  const added = Array.from({ length: Math.max(0, width - columns.length) }, (_, i) => {
    const from = columns[i % columns.length];
    return { from, to: `${from}_${Math.floor(i / columns.length) + 2}` };
  });
  const walk = (value, own = false) => {
    if (Array.isArray(value)) {
      const items = value.map((item) => walk(item));
      if (own || mentioned(items, names).size < 3) return items;
      const byColumn = new Map();
      for (const item of items) {
        const [first] = mentioned(item, names);
        if (first !== undefined && !byColumn.has(first)) byColumn.set(first, item);
      }
      return [...items, ...added.filter(({ from }) => byColumn.has(from)).map(({ from, to }) => renamed(byColumn.get(from), from, to))];
    }
    if (value === null || typeof value !== 'object') return value;
    const entries = Object.entries(value).map(([key, item]) => [key, walk(item, own && ['cards', 'messages', 'decisions'].includes(key))]);
    const keyed = new Map(entries.filter(([key]) => names.has(key)));
    if (keyed.size >= 3) for (const { from, to } of added) if (keyed.has(from)) entries.push([to, renamed(keyed.get(from), from, to)]);
    return Object.fromEntries(entries);
  };
  return { ...walk(project, true), cards: project.cards.map((card) => walk(card)) };
}

// ---------------------------------------------------------------- the shell

const cleanups = [];
const shell = launch({ after: (cleanup) => cleanups.push(cleanup) }, { bin: FAULT_BIN });
try {
  await shell.waitForMainOnly();
  await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');

  // The ceiling, found by halving: the longest value one key can take, of Latin letters and of Chinese.
  const longest = (character) =>
    shell.page(
      `(() => { localStorage.clear(); let low = 0, high = 20000000;
        while (low < high) { const mid = Math.ceil((low + high) / 2);
          try { localStorage.setItem('k', ${JSON.stringify(character)}.repeat(mid)); low = mid; } catch (error) { high = mid - 1; } }
        localStorage.clear(); return low; })()`,
      120_000,
    );
  const latin = await longest('x');
  const chinese = await longest('满');
  console.log('WebKitGTK page storage, one origin (keys and values together)');
  console.log(`  longest text under one key: ${latin.toLocaleString('en')} Latin characters, ${chinese.toLocaleString('en')} Chinese characters`);
  console.log('');
  console.log('columns  characters/project  bytes/project  complete projects that fit');

  for (const width of WIDTHS) {
    const wide = widen(complete, width);
    // Copies as the project store keeps them: one JSON list, signed in as a user is.
    const fitted = await shell.page(
      `(() => { localStorage.clear();
        localStorage.setItem('velde.token', 'tok_bench');
        localStorage.setItem('velde.user', JSON.stringify({ email: 'lin@example.com', display_name: '林研究员' }));
        const project = ${JSON.stringify(wide)};
        const texts = [];
        for (let n = 1; n <= 100000; n += 1) {
          const copy = JSON.stringify({ ...project, id: 'prj_b' + String(n).padStart(7, '0'), name: project.name + ' ' + n });
          try { localStorage.setItem('velde.projects', '[' + [...texts, copy].join(',') + ']'); } catch (error) { return { n: n - 1, refused: error.name }; }
          texts.push(copy);
        }
        return { n: texts.length, refused: null };
      })()`,
      300_000,
    );
    const chars = JSON.stringify(wide).length;
    const bytes = /[^\u0000-\u00ff]/.test(JSON.stringify(wide)) ? chars * 2 : chars;
    console.log(
      `${String(width).padStart(7)}  ${chars.toLocaleString('en').padStart(18)}  ${bytes.toLocaleString('en').padStart(13)}  ${String(fitted.n).padStart(5)} (then ${fitted.refused})`,
    );
  }
  await shell.page('localStorage.clear()');
} finally {
  for (const cleanup of cleanups) await cleanup();
}

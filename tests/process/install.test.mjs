// An installed Corvanta: what `cmake --install` lays down for the desktop (the
// program, its resource folder, the desktop entry, the icons and the AppStream
// metainfo), and the installed program started from a copy of the tree moved
// to another prefix, with the engine packaged beside it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, renameSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { gunzipSync } from 'node:zlib';
import { ENGINE_BIN, MAIN, REPO_DIR, isWindow, launch, tempDir } from './harness.mjs';
import { APP_ID, desktopEntry, install, pngHeader, projectVersion, run, treeOf } from './install.mjs';
import { windowClass } from './x11.mjs';
import { mainWindowSession } from '../webkit/shell.mjs';
import { freePort } from '../e2e/serve.mjs';

const TEST_TIMEOUT = 60_000;
const ENTRY = `share/applications/${APP_ID}.desktop`;
const METAINFO = `share/metainfo/${APP_ID}.metainfo.xml`;
const MANUAL = 'share/man/man1/corvanta.1.gz';
const ICON_SIZES = [16, 22, 24, 32, 48, 64, 96, 128, 256, 512];
const icon = (size) => `share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`;

// One install, under /opt/corvanta in a temporary DESTDIR, for the tests that only read it.
const destdir = mkdtempSync(join(tmpdir(), 'corvanta-install-'));
let tree;
before(async () => {
  tree = await install(destdir, '/opt/corvanta');
});
after(() => rmSync(destdir, { recursive: true, force: true }));

test('an install lays down the program, its resources, the desktop entry, the icons and the metainfo', () => {
  const files = treeOf(tree).filter((path) => !path.endsWith('/'));
  assert.deepEqual(files, [
    'bin/corvanta',
    ENTRY,
    ...ICON_SIZES.map(icon).sort(),
    METAINFO,
    'share/doc/corvanta/changelog.gz',
    'share/doc/corvanta/copyright',
    MANUAL,
  ].sort());
  assert.ok(statSync(join(tree, 'bin/corvanta')).mode & 0o111, 'the program is executable');
  // The folder a packaged engine goes into, empty: no engine comes with the program.
  assert.deepEqual(treeOf(join(tree, 'share/corvanta')), ['engine-dist/']);
});

test('the desktop entry is valid and starts the installed program with its icon', async () => {
  const path = join(tree, ENTRY);
  const validated = await run('desktop-file-validate', [path]);
  assert.equal(validated.stdout + validated.stderr, '', 'no error, warning or hint');

  const entry = desktopEntry(path);
  assert.equal(entry.get('Type'), 'Application');
  assert.equal(entry.get('Name'), 'Corvanta');
  assert.match(entry.get('Comment'), /\S/);
  // The program is started by name from the search path, so the entry does
  // not tie the tree to one prefix; it takes no arguments.
  assert.equal(entry.get('Exec'), 'corvanta');
  assert.equal(entry.get('Terminal'), 'false');
  assert.equal(entry.get('Icon'), APP_ID);
  assert.ok(entry.get('Categories').split(';').includes('Science'), entry.get('Categories'));
  // The class the windows carry names the entry.
  assert.equal(entry.get('StartupWMClass'), APP_ID);
  // The launcher shows that the program is starting until its first window
  // appears, and hands it the activation token.
  assert.equal(entry.get('StartupNotify'), 'true');
});

test('the metainfo is valid, launches the desktop entry and has a release of the project version', async () => {
  const path = join(tree, METAINFO);
  await run('appstreamcli', ['validate', '--no-net', path]);
  const text = readFileSync(path, 'utf8');
  const tag = (name) => new RegExp(`<${name}(?: [^>]*)?>([^<]*)</${name}>`).exec(text)?.[1];
  assert.match(text, /<component type="desktop-application">/);
  assert.equal(tag('id'), APP_ID);
  assert.equal(tag('name'), desktopEntry(join(tree, ENTRY)).get('Name'));
  assert.match(text, new RegExp(`<launchable type="desktop-id">${APP_ID}\\.desktop</launchable>`));
  assert.match(tag('project_license') ?? '', /\S/);
  // Releases, newest first: the newest is the version the program is built as.
  const releases = [...text.matchAll(/<release version="([^"]+)"/g)].map((match) => match[1]);
  assert.equal(releases[0], projectVersion(), `releases: ${releases}`);
  assert.equal(new Set(releases).size, releases.length, `one entry per version: ${releases}`);
});

test('every installed icon is as large as its folder says', () => {
  const icons = treeOf(join(tree, 'share/icons')).filter((path) => path.endsWith('.png'));
  const sizes = [];
  for (const path of icons) {
    const [, width, height] = /^hicolor\/(\d+)x(\d+)\/apps\/[^/]+\.png$/.exec(path) ?? [];
    assert.ok(width, `${path} lies in a folder of a size`);
    const header = pngHeader(join(tree, 'share/icons', path));
    assert.deepEqual(
      { width: header.width, height: header.height, alpha: header.colourType === 6 },
      { width: Number(width), height: Number(height), alpha: true },
      path,
    );
    sizes.push(Number(width));
  }
  for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) assert.ok(sizes.includes(size), `an icon of ${size} pixels`);
});

test('the manual page names the environment variables the README names', () => {
  const page = gunzipSync(readFileSync(join(tree, MANUAL))).toString('utf8');
  const section = (text, start, end) => text.slice(text.indexOf(start), text.indexOf(end, text.indexOf(start)));
  // The names each entry of the page's ENVIRONMENT section begins with.
  const environment = section(page, '.SH ENVIRONMENT', '\n.SH ');
  const inPage = [...environment.matchAll(/^\.(?:TP|TQ)\n\.B (\S+)$/gm)].map((match) => match[1]);
  // The first column of the README's table of variables.
  const readme = section(readFileSync(join(REPO_DIR, 'README.md'), 'utf8'), '## Running with an engine', '\n## ');
  const inReadme = [...readme.matchAll(/^\| (`[^|]*)\|/gm)].flatMap((row) => [...row[1].matchAll(/`([^`]+)`/g)].map((match) => match[1]));
  assert.ok(inReadme.includes('TRENQ_ENGINE_BIN') && inReadme.includes('no_proxy'), `the README's variables: ${inReadme}`);
  assert.deepEqual(inPage.sort(), inReadme.sort());
});

// The splash stays up this long, so that its class can be read.
const ENGINE_LISTENS_AFTER_MS = 1_500;

test('a moved install starts its packaged engine and opens windows of its desktop entry', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const installed = await install(join(dir, 'stage'), '/opt/corvanta');
  const moved = join(dir, 'elsewhere', 'corvanta');
  mkdirSync(join(dir, 'elsewhere'));
  renameSync(installed, moved);
  const engineDist = join(moved, 'share/corvanta/engine-dist');
  symlinkSync(ENGINE_BIN, join(engineDist, 'trenq-engine'));

  const inspector = `127.0.0.1:${await freePort()}`;
  const shell = launch(t, {
    bin: join(moved, 'bin/corvanta'),
    scenario: { listenAfterMs: ENGINE_LISTENS_AFTER_MS },
    // No engine named: the shell looks beside itself. Automation only to open a viewer.
    env: { TRENQ_ENGINE_BIN: null, CORVANTA_AUTOMATION: '1', WEBKIT_INSPECTOR_SERVER: inspector },
  });
  const classes = {};
  classes.splash = await windowClass((await shell.waitForSplash()).id);

  const port = await shell.waitForHealthy(20_000);
  const record = await shell.engineRecord();
  assert.equal(record.cwd, realpathSync(engineDist), 'the engine in the moved tree runs');
  assert.equal(record.env.TRENQ_PORT, String(port));
  const main = await shell.waitForMainOnly();
  classes.main = await windowClass(main.id);

  // A figure viewer, opened as the interface opens one.
  const session = await mainWindowSession(t, shell, inspector);
  await session.execute(
    `const { bootToken } = window.__TRENQ__;
     window.__CORVANTA_INTERNALS__.invoke('open_figure', {
       url: 'http://127.0.0.1:' + arguments[0] + '/local/projects/p_install/artifacts/fig_age?variant=full&boot_token=' + bootToken,
     });`,
    [port],
  );
  const windows = await shell.waitForWindows((ws) => ws.length === 2, 'the viewer beside the main window');
  const viewer = windows.find((w) => !isWindow(w, MAIN));
  classes.viewer = await windowClass(viewer.id);

  const entryClass = desktopEntry(join(moved, ENTRY)).get('StartupWMClass');
  assert.deepEqual(classes, {
    splash: [entryClass, entryClass],
    main: [entryClass, entryClass],
    viewer: [entryClass, entryClass],
  });
});

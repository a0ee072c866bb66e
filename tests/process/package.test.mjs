// The Debian package that `make package` builds from the product build: its
// file name, its control fields, its files and what Debian's checker,
// lintian, says of it.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import { BUILD_DIR, REPO_DIR } from './harness.mjs';
import { APP_ID, install, projectVersion, run, treeOf } from './install.mjs';

const TEST_TIMEOUT = 120_000;
const DOC = 'usr/share/doc/corvanta';

// The fields of a control file; a continued field keeps its lines.
function controlFields(text) {
  const fields = new Map();
  let last = null;
  for (const line of text.split('\n')) {
    if (/^\s/.test(line) && last) fields.set(last, `${fields.get(last)}\n${line.slice(1)}`);
    else if (line.includes(':')) {
      last = line.slice(0, line.indexOf(':'));
      fields.set(last, line.slice(line.indexOf(':') + 1).trim());
    }
  }
  return fields;
}

// The paragraphs of a control-like file (a machine-readable copyright), each
// as its fields.
const paragraphs = (text) => text.split(/\n\s*\n/).filter((part) => part.trim()).map(controlFields);

// The package names a Depends field asks for (alternatives included).
const dependencyNames = (depends) => depends.split(/[,|]/).map((part) => part.trim().split(/[\s(]/)[0]);

// The release entries of the metainfo, newest first: version, date and the
// text of what changed.
function metainfoReleases() {
  const text = readFileSync(join(REPO_DIR, 'data', `${APP_ID}.metainfo.xml`), 'utf8');
  return [...text.matchAll(/<release version="([^"]+)" date="([^"]+)">([\s\S]*?)<\/release>/g)].map(
    ([, version, date, body]) => ({ version, date, changes: body.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim() }),
  );
}

// One package, built once into a temporary folder (with its files unpacked
// beside it) for every test here. It is built under a umask that grants
// nobody else anything, so that the modes it carries are its own.
const dir = mkdtempSync(join(tmpdir(), 'corvanta-package-'));
const unpacked = join(dir, 'unpacked');
let deb;
let stdout;

// Runs scripts/package.sh into `out` (with `env` added to a packager's
// environment that sets no SOURCE_DATE_EPOCH); returns its output.
async function buildPackage(out, env = {}) {
  const { SOURCE_DATE_EPOCH: _unset, ...packager } = process.env;
  const umask = process.umask(0o077);
  try {
    return (await run(join(REPO_DIR, 'scripts/package.sh'), [], { env: { ...packager, BUILD_DIR, PACKAGE_DIR: out, ...env } })).stdout;
  } finally {
    process.umask(umask);
  }
}

before(async () => {
  stdout = await buildPackage(join(dir, 'out'));
  deb = /^The package: (.*)$/m.exec(stdout)?.[1];
  if (deb) await run('dpkg-deb', ['-x', deb, unpacked]);
}, { timeout: TEST_TIMEOUT });

// The time of every member of a package's archives (its files and its
// control files), in seconds since the epoch, by archive and name.
async function memberTimes(path) {
  const times = new Map();
  for (const archive of ['--fsys-tarfile', '--ctrl-tarfile']) {
    const listed = await run('sh', ['-c', 'dpkg-deb "$1" "$2" | tar --list --verbose --full-time', 'sh', archive, path], {
      env: { ...process.env, TZ: 'UTC' },
    });
    for (const line of listed.stdout.trim().split('\n')) {
      const [, , , date, time, ...name] = line.split(/\s+/);
      times.set(`${archive} ${name.join(' ')}`, Date.parse(`${date}T${time}Z`) / 1000);
    }
  }
  return times;
}
after(() => rmSync(dir, { recursive: true, force: true }));

test('make package builds the install tree under /usr as a Debian package', { timeout: TEST_TIMEOUT }, async () => {
  assert.ok(deb, `the script says where the package is:\n${stdout}`);
  const version = projectVersion();
  const architecture = (await run('dpkg', ['--print-architecture'])).stdout.trim();
  assert.equal(basename(deb), `corvanta_${version}_${architecture}.deb`);

  const fields = controlFields((await run('dpkg-deb', ['-f', deb])).stdout);
  assert.deepEqual(
    { package: fields.get('Package'), version: fields.get('Version'), architecture: fields.get('Architecture') },
    { package: 'corvanta', version, architecture },
  );
  // Worked out from the libraries the program links, by their Debian names.
  const depends = dependencyNames(fields.get('Depends') ?? '');
  for (const library of [/^libwebkit2gtk-4\.1-0(t64)?$/, /^libgtk-3-0(t64)?$/, /^libsoup-3\.0-0(t64)?$/]) {
    assert.ok(depends.some((name) => library.test(name)), `Depends names ${library}: ${fields.get('Depends')}`);
  }
  // And what the program runs: the URL opener it hands the platform's pages to.
  assert.ok(depends.includes('xdg-utils'), `Depends names xdg-utils: ${fields.get('Depends')}`);
  const [synopsis, ...long] = fields.get('Description').split('\n');
  assert.match(synopsis, /\S/);
  assert.match(long.join(' '), /research question into an analysis report/);

  // The files: exactly what an install into /usr lays down, owned by root.
  const installed = treeOf(await install(join(dir, 'stage'), '/usr'));
  const listing = (await run('dpkg-deb', ['-c', deb])).stdout.trim().split('\n').map((line) => line.split(/\s+/));
  assert.deepEqual(listing.map((columns) => columns[5]).sort(), ['./usr/', ...installed.map((path) => `./usr/${path}`)].sort());
  assert.deepEqual([...new Set(listing.map((columns) => columns[1]))], ['root/root']);
  // Readable by everyone, whoever packed it: folders 0755, files 0644, the program 0755.
  const modes = Object.fromEntries(listing.map((columns) => [columns[5], columns[0]]));
  for (const [path, mode] of Object.entries(modes)) {
    const wanted = path.endsWith('/') ? 'drwxr-xr-x' : path === './usr/bin/corvanta' ? '-rwxr-xr-x' : '-rw-r--r--';
    assert.equal(mode, wanted, path);
  }

  // No maintainer scripts: installing, upgrading or removing the package
  // runs nothing of ours, so each user's projects and data root stay as they are.
  await run('dpkg-deb', ['--control', deb, join(dir, 'control')]);
  assert.deepEqual(readdirSync(join(dir, 'control')).sort(), ['control', 'md5sums']);
});

// What a build of the package may build: the program, the build tools it is
// made with, and the documents and icons an install lays down beside it.
const PACKAGE_TARGETS = ['pack_assets', 'embed_text', 'make_icon', 'corvanta_core', 'corvanta_desktop', 'corvanta_shell', 'corvanta', 'app_icons', 'docs', 'package_contents'];

test('make package builds what the package holds and no test program', { timeout: TEST_TIMEOUT }, async () => {
  // A make of its own, not a part of the one that may run these tests.
  const { SOURCE_DATE_EPOCH: _unset, MAKEFLAGS: _flags, MFLAGS: _oldFlags, MAKELEVEL: _level, ...packager } = process.env;
  const { stdout: made } = await run('make', ['--no-print-directory', '-C', REPO_DIR, 'package', `BUILD_DIR=${BUILD_DIR}`], {
    env: { ...packager, PACKAGE_DIR: join(dir, 'make') },
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.match(made, /^The package: .*\/corvanta_[^/]+\.deb$/m);
  // The build tells each target it has brought up to date. CPack builds a
  // target of its own before it installs, whose output it keeps to itself:
  // its log names the target, and a dry run says what that builds.
  const packed = readFileSync(join(dir, 'make', 'package.log'), 'utf8');
  const before = /Run (\S+) target for: corvanta$/m.exec(packed)?.[1];
  const dry = before ? (await run('make', ['-n', '-C', BUILD_DIR, before], { maxBuffer: 64 * 1024 * 1024 })).stdout : '';
  const built = [...`${made}\n${dry}`.matchAll(/\bBuilt target (\S+?)"?$/gm)].map(([, target]) => target);
  assert.ok(built.includes('corvanta'), made);
  assert.deepEqual(built.filter((target) => !PACKAGE_TARGETS.includes(target)), [], 'no test program');
});

test("every file of the package has the time of the newest changelog entry, or SOURCE_DATE_EPOCH's when it is set", { timeout: TEST_TIMEOUT }, async () => {
  assert.ok(deb, 'the package is built');
  const changelog = gunzipSync(readFileSync(join(unpacked, DOC, 'changelog.gz'))).toString('utf8');
  const newest = Date.parse(/^ -- .+? {2}(\w{3}, .+)$/m.exec(changelog)[1]) / 1000;
  assert.equal(newest, Date.parse('2026-12-13T00:00:00Z') / 1000);
  const times = await memberTimes(deb);
  assert.ok(times.has('--fsys-tarfile ./usr/bin/corvanta') && times.has('--ctrl-tarfile ./control'), [...times.keys()].join('\n'));
  assert.deepEqual([...times].filter(([, time]) => time !== newest), [], `every time is ${newest}`);

  const given = 1_700_000_000;
  const out = await buildPackage(join(dir, 'given'), { SOURCE_DATE_EPOCH: String(given) });
  const other = /^The package: (.*)$/m.exec(out)?.[1];
  assert.ok(other, out);
  const givenTimes = await memberTimes(other);
  assert.equal(givenTimes.size, times.size);
  assert.deepEqual([...givenTimes].filter(([, time]) => time !== given), [], `every time is ${given}`);
});

test('lintian finds no error in the package, and the program is hardened', { timeout: TEST_TIMEOUT }, async (t) => {
  assert.ok(deb, 'the package is built');
  // lintian ends with a failure status when it finds an error; its findings
  // are what counts.
  const { stdout: findings } = await run('lintian', ['--display-info', deb]).catch((failure) => failure);
  const tags = findings
    .split('\n')
    .map((line) => /^([EWIPX]): corvanta(?: [a-z]+)?: (\S+)(.*)$/.exec(line))
    .filter(Boolean)
    .map(([line, level, tag]) => ({ line, level, tag }));
  // Warnings and notes are shown, not failed on.
  for (const { line, level } of tags) if (level !== 'E') t.diagnostic(line);
  assert.deepEqual(tags.filter(({ level }) => level === 'E').map(({ line }) => line), [], 'no error');
  // Fortified functions, read-only relocations bound at start-up, and the rest.
  assert.deepEqual(tags.filter(({ tag }) => tag.startsWith('hardening-')).map(({ line }) => line), [], 'hardened');
  // lintian has no tag for the stack protector (-fstack-protector-strong):
  // a program built with it calls the C library when a guard is broken.
  const { stdout: symbols } = await run('readelf', ['--dyn-syms', '--wide', join(unpacked, 'usr/bin/corvanta')]);
  assert.ok(/\bUND __stack_chk_fail\b/.test(symbols), 'the stack protector guards the program');
});

test('the changelog has an entry for each release of the metainfo, newest first', () => {
  const changelog = gunzipSync(readFileSync(join(unpacked, DOC, 'changelog.gz'))).toString('utf8');
  const entries = changelog.split(/\n(?=\S)/).filter((entry) => entry.trim());
  const releases = metainfoReleases();
  assert.deepEqual(
    entries.map((entry) => /^corvanta \(([^)]+)\) unstable; urgency=medium\n/.exec(entry)?.[1]),
    releases.map(({ version }) => version),
  );
  assert.equal(releases[0].version, projectVersion());
  entries.forEach((entry, at) => {
    const [, ...lines] = entry.trimEnd().split('\n');
    const trailer = lines.pop();
    // What changed, as items of the entry.
    const said = lines.map((line) => line.replace(/^\s+(?:[*-] )?/, '')).join(' ').replace(/\s+/g, ' ').trim();
    assert.equal(said, releases[at].changes, releases[at].version);
    assert.match(trailer, /^ -- Quillmoor <corvanta@quillmoor\.top> {2}\w{3}, \d{2} \w{3} \d{4} 00:00:00 \+0000$/);
  });
  const first = releases.at(-1);
  assert.deepEqual(first && { version: first.version, date: first.date }, { version: '0.1.0', date: '2026-12-13' });
  assert.match(entries.at(-1), / {2}Sun, 13 Dec 2026 00:00:00 \+0000/);
});

test('the changelog gives each release its day, whatever the time zone of the machine that writes it', async () => {
  const packaged = gunzipSync(readFileSync(join(unpacked, DOC, 'changelog.gz'))).toString('utf8');
  // East and west of UTC, where midnight of a day is another day's in UTC.
  for (const zone of ['Asia/Shanghai', 'America/Los_Angeles']) {
    const written = join(dir, `changelog-${zone.replace('/', '-')}`);
    await run(
      process.execPath,
      [join(REPO_DIR, 'tools/debian_changelog.mjs'), 'corvanta', 'Quillmoor <corvanta@quillmoor.top>', join(REPO_DIR, 'data', `${APP_ID}.metainfo.xml`), written],
      { env: { ...process.env, TZ: zone } },
    );
    const text = readFileSync(written, 'utf8');
    assert.match(text.trimEnd().split('\n').at(-1), / {2}Sun, 13 Dec 2026 00:00:00 \+0000$/, zone);
    assert.equal(text, packaged, zone);
  }
});

test('the copyright names the licence of the program and of everything it embeds', () => {
  const text = readFileSync(join(unpacked, DOC, 'copyright'), 'utf8');
  const [header, ...rest] = paragraphs(text);
  assert.equal(header.get('Format'), 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/');
  const files = rest.filter((fields) => fields.has('Files'));
  const licences = new Map(rest.filter((fields) => !fields.has('Files')).map((fields) => [fields.get('License').split('\n')[0], fields]));

  // The program itself, under the licence its metainfo names.
  const metainfo = readFileSync(join(REPO_DIR, 'data', `${APP_ID}.metainfo.xml`), 'utf8');
  const projectLicence = /<project_license>([^<]+)<\/project_license>/.exec(metainfo)[1];
  assert.deepEqual({ files: files[0].get('Files'), license: files[0].get('License') }, { files: '*', license: projectLicence });

  // Every npm package the interface's bundle can hold (the lock file's
  // packages that are not only for development), and the JSON library
  // compiled into the program.
  const lock = JSON.parse(readFileSync(join(REPO_DIR, 'web', 'package-lock.json'), 'utf8'));
  const bundled = Object.entries(lock.packages)
    .filter(([path, entry]) => path.startsWith('node_modules/') && !entry.dev)
    .map(([path]) => path.slice('node_modules/'.length));
  assert.ok(bundled.includes('react') && bundled.includes('scheduler'), `the runtime packages: ${bundled}`);
  const covered = files.flatMap((fields) => fields.get('Files').split(/\s+/));
  for (const name of [...bundled.map((name) => `web/node_modules/${name}/*`), 'usr/include/nlohmann/*']) {
    assert.ok(covered.includes(name), `the copyright covers ${name}`);
  }
  // The format's patterns are paths below a root, never absolute ones.
  assert.deepEqual(covered.filter((pattern) => pattern.startsWith('/')), [], 'every pattern is relative');
  // Each with its copyright, and each licence with its text.
  for (const fields of files) {
    assert.match(fields.get('Copyright') ?? '', /\S/, fields.get('Files'));
    const licence = fields.get('License');
    assert.ok(licences.get(licence)?.get('License').split('\n').length > 1, `the text of ${licence}`);
  }
});

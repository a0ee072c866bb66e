// The Debian package that `make package` builds from the product build: its
// file name, its control fields and its files.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import { BUILD_DIR, REPO_DIR, tempDir } from './harness.mjs';
import { install, projectVersion, run, treeOf } from './install.mjs';

const TEST_TIMEOUT = 120_000;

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

// The package names a Depends field asks for (alternatives included).
const dependencyNames = (depends) => depends.split(/[,|]/).map((part) => part.trim().split(/[\s(]/)[0]);

test('make package builds the install tree under /usr as a Debian package', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const { stdout } = await run(join(REPO_DIR, 'scripts/package.sh'), [], {
    env: { ...process.env, BUILD_DIR, PACKAGE_DIR: join(dir, 'out') },
  });
  const deb = /^The package: (.*)$/m.exec(stdout)?.[1];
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
  const [synopsis, ...long] = fields.get('Description').split('\n');
  assert.match(synopsis, /\S/);
  assert.match(long.join(' '), /research question into an analysis report/);

  // The files: exactly what an install into /usr lays down, owned by root.
  const installed = treeOf(await install(join(dir, 'stage'), '/usr'));
  const listing = (await run('dpkg-deb', ['-c', deb])).stdout.trim().split('\n').map((line) => line.split(/\s+/));
  assert.deepEqual(listing.map((columns) => columns[5]).sort(), ['./usr/', ...installed.map((path) => `./usr/${path}`)].sort());
  assert.deepEqual([...new Set(listing.map((columns) => columns[1]))], ['root/root']);

  // No maintainer scripts: installing, upgrading or removing the package
  // runs nothing of ours, so each user's projects and data root stay as they are.
  await run('dpkg-deb', ['--control', deb, join(dir, 'control')]);
  assert.deepEqual(readdirSync(join(dir, 'control')).sort(), ['control', 'md5sums']);
});

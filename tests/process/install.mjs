// What the tests of an installed Corvanta share: an install of the build
// into a temporary folder, the files of a tree, and readers of what an
// install lays down (the desktop entry, the icons' sizes, the project's
// version).
import { execFile } from 'node:child_process';
import { openSync, readFileSync, readSync, closeSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { promisify } from 'node:util';
import { BUILD_DIR, REPO_DIR } from './harness.mjs';

export const run = promisify(execFile);

// The application's identifier, which names everything the desktop knows it by.
export const APP_ID = 'top.quillmoor.deskora';

// `cmake --install` of the build with `prefix` into `destdir`; returns the
// folder the tree landed in (destdir joined with prefix).
export async function install(destdir, prefix) {
  await run('cmake', ['--install', BUILD_DIR, '--prefix', prefix], { env: { ...process.env, DESTDIR: destdir } });
  return join(destdir, prefix);
}

// Every entry under `root`, as paths relative to it, sorted; folders end in "/".
export function treeOf(root) {
  const entries = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        entries.push(`${relative(root, path)}/`);
        walk(path);
      } else {
        entries.push(relative(root, path));
      }
    }
  };
  walk(root);
  return entries.sort();
}

// The project's version, as CMake's project() states it.
export function projectVersion() {
  const cmake = readFileSync(join(REPO_DIR, 'CMakeLists.txt'), 'utf8');
  return /^project\(corvanta VERSION ([0-9.]+)/m.exec(cmake)[1];
}

// The keys of a desktop entry's [Desktop Entry] group.
export function desktopEntry(path) {
  const keys = new Map();
  let group = null;
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const header = /^\[(.*)\]$/.exec(line);
    if (header) group = header[1];
    else if (group === 'Desktop Entry' && /^[^#=]+=/.test(line)) {
      const at = line.indexOf('=');
      keys.set(line.slice(0, at).trim(), line.slice(at + 1).trim());
    }
  }
  return keys;
}

// A PNG's size and colour type, from its header.
export function pngHeader(path) {
  const header = Buffer.alloc(26);
  const fd = openSync(path, 'r');
  try {
    readSync(fd, header, 0, header.length, 0);
  } finally {
    closeSync(fd);
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!header.subarray(0, 8).equals(signature) || header.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error(`${path} is no PNG`);
  }
  return { width: header.readUInt32BE(16), height: header.readUInt32BE(20), colourType: header[25] };
}

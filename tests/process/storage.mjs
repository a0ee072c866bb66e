// Page storage as the process tests see it: the database on disk under a
// launch's home, and the page's writes that reach it.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';

export const DATA_DIR = '.local/share/top.quillmoor.deskora';
export const dataDirOf = (dir) => join(dir, 'home', DATA_DIR);
export const databaseOf = (dir) => join(dataDirOf(dir), 'webview/localstorage/corvanta_app_0.localstorage');

export const saveProjects = (shell, text) =>
  shell.page(`localStorage.setItem('velde.projects', ${JSON.stringify(text)}); localStorage.getItem('velde.projects')`);

// The projects as WebKit has committed them to the database file (UTF-16 text).
export function committedProjects(dir) {
  try {
    const hex = execFileSync('sqlite3', ['-readonly', databaseOf(dir), "SELECT hex(value) FROM ItemTable WHERE key = 'velde.projects'"], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    return Buffer.from(hex.toString().trim(), 'hex').toString('utf16le');
  } catch {
    return null; // not there yet, or busy
  }
}

// Saves and waits until WebKit has committed the write, as it does within a
// second of any change: the copy taken at exit can only hold what is on disk.
export async function saveAndCommit(shell, dir, text) {
  await saveProjects(shell, text);
  await waitFor(() => committedProjects(dir) === text, { what: 'the write to reach the database file' });
}

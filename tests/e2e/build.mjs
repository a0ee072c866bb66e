// Builds the web interface for pages outside the shell: the platform at
// "/api" and the engine at "/local" of the page's own origin. (The shell's
// embedded build names the platform's absolute address instead.)
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const REPO_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const WEB_DIR = join(REPO_DIR, 'web');

// Builds into a fresh temporary directory (or `outDir`) and returns it.
export async function buildWeb(outDir) {
  const fresh = outDir === undefined;
  outDir ??= mkdtempSync(join(tmpdir(), 'corvanta-e2e-web-'));
  try {
    await promisify(execFile)('npm', ['run', '--silent', 'build', '--', '--outDir', outDir, '--emptyOutDir'], {
      cwd: WEB_DIR,
      env: { ...process.env, VITE_PLATFORM_API_BASE: '/api' },
      timeout: 180_000,
      maxBuffer: 16 * 1024 * 1024,
    });
  } catch (error) {
    if (fresh) rmSync(outDir, { recursive: true, force: true });
    throw new Error(`the web build failed:\n${error.stdout ?? ''}${error.stderr ?? ''}${error.message}`);
  }
  return outDir;
}

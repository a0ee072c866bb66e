// Page storage (the user's projects) survives a damaged database and a full
// disk: the shell keeps verified copies, puts the newest good one back in
// place of a database WebKit cannot use, sets the bad one aside, and the page
// tells the user.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, openSync, readFileSync, rmSync, truncateSync, writeFileSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { session, tempDir } from './harness.mjs';
import { databaseOf, saveAndCommit, saveProjects } from './storage.mjs';

const TEST_TIMEOUT = 90_000;

const projectsText = (names) =>
  JSON.stringify(names.map((name, i) => ({ id: `p${i}`, name, question: `${name}?`, stage: 'clarify' })));

const storedProjects = (shell) => shell.page(`localStorage.getItem('velde.projects')`);
const storageReport = (shell) => shell.page('window.__TRENQ__.storage');
const noticeTexts = (shell) =>
  shell.waitForPage(
    `[...document.querySelectorAll('.storage-notice')].map((n) => n.className + ' ' + n.firstChild.textContent)`,
    (texts) => texts.length > 0,
    'a storage notice',
  );

const damages = [
  {
    name: 'random bytes',
    damage: (path) => writeFileSync(path, randomBytes(readFileSync(path).length)),
  },
  {
    name: 'a broken header',
    damage: (path) => {
      const fd = openSync(path, 'r+');
      writeSync(fd, Buffer.from('not a database!!'), 0, 16, 0);
      closeSync(fd);
    },
  },
  { name: 'a file cut to 2 KB', damage: (path) => truncateSync(path, 2048) },
];

for (const { name, damage } of damages) {
  test(`a database damaged by ${name} is set aside and the last good projects come back`, { timeout: TEST_TIMEOUT }, async (t) => {
    const dir = tempDir(t);
    const saved = projectsText(['住房与健康', '教育回报']);
    await session(t, dir, (shell) => saveAndCommit(shell, dir, saved));

    const database = databaseOf(dir);
    assert.ok(existsSync(database), 'the page storage was written');
    // Everything into the database file itself, so that the damage reaches it.
    execFileSync('sqlite3', [database, 'PRAGMA wal_checkpoint(TRUNCATE)']);
    damage(database);
    const damaged = readFileSync(database);

    await session(t, dir, async (shell) => {
      assert.equal(await storedProjects(shell), saved, 'the projects are back');
      const report = await storageReport(shell);
      assert.equal(report.problem, 'damaged');
      assert.match(report.restoredFrom, /page-storage-copies\/page-storage-[\d-]+\.sqlite3$/);
      assert.ok(readFileSync(report.keptAside).equals(damaged), 'the damaged file is kept as it was');
      const [notice] = await noticeTexts(shell);
      assert.match(notice, /^storage-notice err 项目数据文件已损坏，已从 \d{4}-\d\d-\d\d \d\d:\d\d 的备份恢复项目。/);
      assert.ok(notice.includes(`原文件已另存为:${report.keptAside}`), notice);
    });
  });
}

test('a database WebKit deleted comes back from the newest copy, and a healthy start says nothing', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const first = projectsText(['第一版']);
  const second = projectsText(['第一版', '第二版']);
  await session(t, dir, (shell) => saveAndCommit(shell, dir, first));
  await session(t, dir, async (shell) => {
    assert.equal((await storageReport(shell)).problem, null);
    assert.deepEqual(await shell.page(`document.querySelectorAll('.storage-notice').length`), 0);
    await saveAndCommit(shell, dir, second);
  });
  for (const suffix of ['', '-wal', '-shm']) rmSync(databaseOf(dir) + suffix, { force: true });
  await session(t, dir, async (shell) => {
    assert.equal(await storedProjects(shell), second, 'the copy taken at the last exit');
    const report = await storageReport(shell);
    assert.deepEqual([report.problem, report.keptAside], ['missing', null]);
    const [notice] = await noticeTexts(shell);
    assert.match(notice, /项目数据文件丢失，已从 .* 的备份恢复项目。$/);
  });
});

// A small file system of its own as the home folder; `work` runs with it
// mounted, and it is unmounted before the test's directories are removed.
async function withSmallDisk(dir, work) {
  const home = join(dir, 'home');
  mkdirSync(home, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=24m', 'tmpfs', home]);
  try {
    await work(home);
  } finally {
    execFileSync('umount', ['-l', home]);
  }
}

// Writes until the file system holds not one more byte.
function fill(path) {
  const fd = openSync(path, 'w');
  const block = Buffer.alloc(64 * 1024, 1);
  try {
    for (;;) writeSync(fd, block);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  }
  // The last bytes, in smaller writes.
  for (const size of [4096, 512, 1]) {
    try {
      for (;;) writeSync(fd, block, 0, size);
    } catch (error) {
      if (error.code !== 'ENOSPC') throw error;
    }
  }
  closeSync(fd);
}

test('a full disk warns before work and loses no project', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  await withSmallDisk(dir, async (home) => {
    const kept = projectsText(['满盘之前']);
    await session(t, dir, async (shell) => {
      assert.equal((await storageReport(shell)).lowSpace, true, 'a 24 MB disk is low on space');
      await saveAndCommit(shell, dir, kept);
    });

    const filler = join(home, 'filler');
    fill(filler);
    await session(t, dir, async (shell) => {
      const texts = await noticeTexts(shell);
      assert.ok(
        texts.some((text) => /^storage-notice warn 数据文件夹所在磁盘可用空间仅剩 \d+ KB，新的更改可能无法保存。/.test(text)),
        texts.join('\n'),
      );
      // The page tries to work anyway.
      try {
        await saveProjects(shell, projectsText(['满盘之前', '满盘之时']));
      } catch {
        // refused by storage: the page's own write-failure handling reports it
      }
    });

    rmSync(filler);
    await session(t, dir, async (shell) => {
      const projects = JSON.parse(await storedProjects(shell));
      assert.ok(projects.some((p) => p.name === '满盘之前'), 'the project made before the disk filled is there');
      const report = await storageReport(shell);
      if (report.problem !== null) {
        const [notice] = await noticeTexts(shell);
        assert.match(notice, /已从 .* 的备份恢复项目/);
      }
    });
  });
});

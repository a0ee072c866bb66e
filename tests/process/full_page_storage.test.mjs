// A page storage that is full, in the real shell: WebKitGTK refuses any
// write past its ceiling. The screens say how full storage is, and a change
// that storage refuses is named (the project, what was not saved) while every
// stored project stays as it was, on screen and on disk.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { session, tempDir } from './harness.mjs';

const TEST_TIMEOUT = 120_000;
const PROJECT = '住房与健康';

const at = '2026-03-01T08:00:00.000Z';
const project = (id, name, question) => ({
  id, name, question, stage: 'intake', createdAt: at, updatedAt: at, chargedCny: 0,
  messages: [], cards: [], decisions: [], account: 'lin@example.com',
});
const PROJECTS = [
  project('prj_house001', PROJECT, '住房条件与自评健康'),
  project('prj_edu00001', '教育回报', '教育年限与收入'),
  project('prj_sleep001', '睡眠与抑郁', '睡眠时长与抑郁量表得分'),
];

// Signs in and stores the projects, the last one's question grown until
// storage takes not one character more.
const FILL = `(() => {
  localStorage.setItem('velde.token', 'tok_full_storage');
  localStorage.setItem('velde.user', JSON.stringify({ email: 'lin@example.com', display_name: '林研究员' }));
  const projects = ${JSON.stringify(PROJECTS)};
  const last = projects.pop();
  const text = (n) => JSON.stringify([...projects, { ...last, question: last.question + '满'.repeat(n) }]);
  let low = 0, high = 4000000;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    try { localStorage.setItem('velde.projects', text(mid)); low = mid; } catch (error) { high = mid - 1; }
  }
  localStorage.setItem('velde.projects', text(low));
  let refused = '';
  try { localStorage.setItem('velde.projects', text(low + 1)); } catch (error) { refused = error.name; }
  return refused;
})()`;

// A short fingerprint of the stored projects, to compare across launches.
const FINGERPRINT = `(() => {
  const text = localStorage.getItem('velde.projects');
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) hash = (hash * 31 + text.charCodeAt(i)) | 0;
  return { length: text.length, hash, projects: JSON.parse(text).map((p) => [p.id, p.name, p.messages.length, p.cards.length]) };
})()`;

const clickButton = (scope, label) =>
  `[...document.querySelectorAll('${scope} button')].find((b) => b.textContent.trim() === '${label}').click()`;
const bannerText = `document.querySelector('[data-testid="storage-fullness"]')?.textContent ?? null`;

test('a full page storage is announced, and a refused change is named while every stored project stays intact', { timeout: TEST_TIMEOUT }, async (t) => {
  const dir = tempDir(t);
  const before = await session(t, dir, async (shell) => {
    assert.equal(await shell.page(FILL, 60_000), 'QuotaExceededError', 'storage is full to the last character');
    const stored = await shell.page(FINGERPRINT);

    await shell.page('location.reload()');
    const home = await shell.waitForPage(bannerText, (text) => text !== null, 'the home screen to say how full storage is', 20_000);
    assert.match(home, /^本机项目存储已用 (99|100)%（5\.0 MB \/ 5\.0 MB），存满后新的更改将无法保存。请删除不需要的项目。$/);

    await shell.page(`[...document.querySelectorAll('.proj-card')].find((c) => c.querySelector('h3').textContent === '${PROJECT}').querySelector('button.pri').click()`);
    const workspace = await shell.waitForPage(bannerText, (text) => text?.includes('请回到项目列表'), 'the workspace to say how full storage is');
    assert.match(workspace, /^本机项目存储已用 (99|100)%/);

    // A chat message is a change of the project, saved at once: storage refuses it.
    await shell.page(`(() => {
      const box = document.querySelector('.composer textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, '样本量够吗？');
      box.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);
    await shell.page(clickButton('.composer', '发送'));
    const [notice] = await shell.waitForPage(
      `[...document.querySelectorAll('.toast.err')].map((toast) => toast.firstChild.textContent).filter((text) => text.includes('未能保存'))`,
      (texts) => texts.length > 0,
      'the notice of the refused change',
    );
    assert.match(
      notice,
      /^项目「住房与健康」的更改未能保存（1 条对话消息）：本机存储已满或拒绝写入（已用 (99|100)%）。已保存的项目都完好；/,
    );
    assert.deepEqual(await shell.page(FINGERPRINT), stored, 'the stored projects are as they were');
    return stored;
  });

  // What WebKit wrote to disk holds the same projects.
  await session(t, dir, async (shell) => {
    assert.deepEqual(await shell.page(FINGERPRINT), before);
  });
});

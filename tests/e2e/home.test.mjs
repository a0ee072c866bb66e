// The home screen with a stored sign-in: creating projects (and their names),
// searching, the count chip, deleting with a second click, the balance chip,
// projects that outlive a reload, and each account seeing only its own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  EXAMPLE_QUESTION,
  HOME_HEADING,
  STORED_USER,
  createProject,
  fillSignIn,
  openApp,
  openHome,
  platformRequests,
  sleep,
  storedProjects,
  useBrowser,
  waitFor,
} from './harness.mjs';

useBrowser();

const LONG_QUESTION = '成人腰围身高比与自报冠心病患病风险的横断面加权关联及其性别差异分析'; // 33 characters

// Text content, not rendered text: tiles lay out only once in view (content-visibility), so a
// tile's rendered text may still be empty just after a load.
const tileNames = (page) => page.locator('.proj-card h3').allTextContents();
const countChip = (page) => page.getByTestId('project-count');
const newProjectDialog = (page) => page.getByRole('dialog', { name: '新建项目' });

// How the dialog is filled, and the project's name that results.
const creations = [
  {
    name: 'from the example button, named by the whole short question',
    fill: async (page) => {
      await page.getByRole('button', { name: '用示例题目开始' }).click();
      const dialog = newProjectDialog(page);
      assert.equal(await dialog.getByLabel('研究问题').inputValue(), EXAMPLE_QUESTION);
      assert.equal(await dialog.getByLabel('项目名（可留空，自动取题目前 24 字）').inputValue(), '');
    },
    project: { name: EXAMPLE_QUESTION, question: EXAMPLE_QUESTION },
  },
  {
    name: 'with a long question and no name, named by its first 24 characters',
    fill: async (page) => {
      await page.getByRole('button', { name: '＋ 新建项目' }).click();
      await newProjectDialog(page).getByLabel('研究问题').fill(`  ${LONG_QUESTION} `);
    },
    project: { name: [...LONG_QUESTION].slice(0, 24).join(''), question: LONG_QUESTION },
  },
  {
    name: 'with a name of its own, named by it trimmed',
    fill: async (page) => {
      await page.getByRole('button', { name: '＋ 新建项目' }).click();
      const dialog = newProjectDialog(page);
      await dialog.getByLabel('项目名（可留空，自动取题目前 24 字）').fill('  腰围研究 ');
      await dialog.getByLabel('研究问题').fill(EXAMPLE_QUESTION);
    },
    project: { name: '腰围研究', question: EXAMPLE_QUESTION },
  },
];

for (const c of creations) {
  test(`a project created ${c.name} opens and is still there after a reload`, async (t) => {
    const { page } = await openHome(t);
    await c.fill(page);
    await page.getByRole('button', { name: '创建并开始澄清' }).click();

    await page.locator('.toast.ok', { hasText: `项目「${c.project.name}」已创建` }).waitFor();
    await page.getByRole('heading', { name: HOME_HEADING }).waitFor({ state: 'detached' }); // the project opened
    assert.equal(await page.getByRole('dialog').count(), 0);

    await page.reload();
    await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
    assert.deepEqual(await tileNames(page), [c.project.name]);
    assert.equal(await page.locator('.proj-card .proj-question').textContent(), c.project.question);
    assert.equal(await countChip(page).innerText(), '1');
    const [stored] = await storedProjects(page);
    assert.equal(stored.name, c.project.name);
    assert.equal(stored.question, c.project.question);
  });
}

test('the new-project dialog takes the focus, keeps Tab inside, and closes on Escape keeping what was typed', async (t) => {
  const { page } = await openHome(t);
  const newButton = page.getByRole('button', { name: '＋ 新建项目' });
  await newButton.click();
  const dialog = newProjectDialog(page);
  await dialog.waitFor();
  // Typing goes straight into the name field.
  await page.keyboard.type('键盘项目');
  assert.equal(await dialog.getByLabel('项目名（可留空，自动取题目前 24 字）').inputValue(), '键盘项目');

  const focusedName = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      return element?.labels?.[0]?.textContent ?? element?.textContent ?? '';
    });
  const order = [];
  for (let i = 0; i < 4; i += 1) {
    await page.keyboard.press('Tab');
    order.push(await focusedName());
  }
  assert.deepEqual(order, ['研究问题', '取消', '创建并开始澄清', '项目名（可留空，自动取题目前 24 字）']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedName(), '创建并开始澄清');

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), '＋ 新建项目');
  assert.deepEqual(await storedProjects(page), [], 'Escape creates nothing');
  await page.keyboard.press('Enter'); // the focused button opens the dialog again
  assert.equal(await dialog.getByLabel('项目名（可留空，自动取题目前 24 字）').inputValue(), '键盘项目');
});

test('search narrows the tiles while the count chip counts every project', async (t) => {
  const { page } = await openHome(t);
  const projects = [
    { name: '睡眠', question: '睡眠时长与抑郁' },
    { name: '血压', question: '收缩压与腰围 的关系' },
    { name: '腰围研究', question: EXAMPLE_QUESTION },
  ];
  for (const project of projects) await createProject(page, project);
  const all = ['腰围研究', '血压', '睡眠']; // the latest first

  // [search text, tiles shown]
  const searches = [
    ['', all],
    ['腰围', ['腰围研究', '血压']],
    ['腰围 ', ['血压']],
    ['   ', all],
    ['抑郁', ['睡眠']],
    ['没有这个', []],
  ];
  const search = page.getByPlaceholder('搜索项目或研究问题…');
  for (const [text, shown] of searches) {
    await search.fill(text);
    await waitFor(async () => JSON.stringify(await tileNames(page)) === JSON.stringify(shown), {
      what: `the tiles for ${JSON.stringify(text)} to be ${JSON.stringify(shown)}`,
    });
    assert.equal(await countChip(page).innerText(), '3', `count chip while searching ${JSON.stringify(text)}`);
    assert.equal(await page.locator('.empty').isVisible(), shown.length === 0);
  }
});

test('a project is deleted by a second click on its delete button, also after a reload', async (t) => {
  const { page } = await openHome(t);
  await createProject(page, { name: '甲', question: '第一个' });
  await createProject(page, { name: '乙', question: '第二个' });
  const tile = page.locator('.proj-card', { has: page.getByRole('heading', { name: '乙' }) });

  await tile.getByRole('button', { name: '删除' }).click();
  await tile.getByRole('button', { name: '再点一次删除' }).waitFor();
  assert.deepEqual(await tileNames(page), ['乙', '甲'], 'one click deletes nothing');
  assert.equal((await storedProjects(page)).length, 2);

  await tile.getByRole('button', { name: '再点一次删除' }).click();
  await page.locator('.toast.ok', { hasText: '已删除「乙」' }).waitFor();
  assert.deepEqual(await tileNames(page), ['甲']);
  assert.equal(await countChip(page).innerText(), '1');

  await page.reload();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  assert.deepEqual(await tileNames(page), ['甲']);
  assert.deepEqual((await storedProjects(page)).map((p) => p.name), ['甲']);
});

// The balance chip by the balance answer.
const balances = [
  { name: 'a balance with a plan', reply: { body: { amount: 12.5, currency: 'CNY', plan: 'pro' } }, chip: '💳 余额 ¥12.50 · pro' },
  { name: 'a balance without a plan', reply: { body: { amount: 3, currency: 'CNY' } }, chip: '💳 余额 ¥3.00 · —' },
  {
    name: 'a failed balance load',
    reply: { status: 500, body: { detail: { code: 'billing_down', message: '账单服务异常' } } },
    chip: '💳 余额 … · —',
  },
];

for (const c of balances) {
  test(`the balance chip after ${c.name} reads ${c.chip}`, async (t) => {
    const { page, platform } = await openHome(t, { platform: { routes: { 'GET /billing/balance': c.reply } } });
    const [request] = await platformRequests(platform, 'GET', '/billing/balance');
    await waitFor(() => request.status !== null, { what: 'the balance answer' });
    const balanceChip = async () => (await page.locator('.tb-right > .chip').allInnerTexts())[0];
    await waitFor(async () => (await balanceChip()) === c.chip, { what: `the balance chip to read ${c.chip}` });
    await sleep(300); // and it stays so
    assert.equal(await balanceChip(), c.chip);
    assert.equal(await page.locator('.tb-right').getByText(`👤 ${STORED_USER.user.display_name}`).count(), 1);
  });
}

// Signs out from the account chip and in again as `email`.
async function switchAccount(page, email) {
  await page.locator('.acct-chip').click();
  await page.getByRole('menuitem', { name: '退出登录' }).click();
  await fillSignIn(page, email, 'pw');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
}

test('each account sees only its own projects and those made before accounts were recorded', async (t) => {
  const earlier = {
    id: 'prj_early001', name: '早先的项目', question: '', stage: 'intake', createdAt: '2025-06-01T08:00:00.000Z',
    updatedAt: '2025-06-01T08:00:00.000Z', chargedCny: 0, messages: [], cards: [], decisions: [],
  };
  const { page } = await openApp(t, { storage: { 'velde.projects': [earlier] } });
  await fillSignIn(page, 'Lin@Example.com', 'pw');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  await createProject(page, { name: '林的项目', question: '睡眠时长与抑郁' });
  assert.deepEqual(await tileNames(page), ['林的项目', '早先的项目']);

  await switchAccount(page, 'wang@example.com');
  assert.deepEqual(await tileNames(page), ['早先的项目']);
  assert.equal(await countChip(page).innerText(), '1');
  await createProject(page, { name: '王的项目', question: '收缩压与腰围' });
  assert.deepEqual(await tileNames(page), ['王的项目', '早先的项目']);

  const stored = await storedProjects(page);
  assert.deepEqual(
    stored.map((p) => [p.name, p.account]),
    [['早先的项目', undefined], ['林的项目', 'lin@example.com'], ['王的项目', 'wang@example.com']],
  );

  await switchAccount(page, 'lin@example.com');
  assert.deepEqual(await tileNames(page), ['林的项目', '早先的项目']);
  // The other account's chat history stays out of sight as well.
  assert.equal(await page.getByText('收缩压与腰围').count(), 0);
});

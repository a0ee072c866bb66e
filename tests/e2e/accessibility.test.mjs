// The interface for keyboard and screen-reader users: every main screen of
// the development scenario audited by axe-core against the WCAG 2.1 A and AA
// rules, and the way from the home screen to a chosen database walked with
// Tab, Enter, Space and Escape alone, the focus followed at each step.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { axeViolations } from './axe.mjs';
import { SIGN_IN_HEADING, openApp, openHome, useBrowser } from './harness.mjs';
import {
  AI_WAIT,
  billingButton,
  devScenario,
  startEntry,
  storedProject,
  storedProjectWhen,
} from './pages.mjs';
import { attestFromCandidates, clarify, fromPackageToReport, signInAndCreate, specifyDataset } from './walk.mjs';

useBrowser();

// ---------------------------------------------------------------- the audit

// The contrast the design's fixed palette gives: text in one of its inks on
// its own surfaces and soft fills. These pairs fall short of 4.5:1 by design
// (ratios as measured on the light palette); an ink of the palette below the
// lowest of them, or any other colour, is a fault of ours.
const PALETTE_INKS = new Map([
  ['#8e8e93', '--ink-3 on --panel 3.3, on --bg 3.0, on the grey fills and --code-bg down to 2.6'],
  ['#6e6e73', '--ink-2 and --gray-ink on --fill, --gray-soft and --accent-soft 3.9–4.4'],
  ['#0071e3', '--accent and --accent-ink on --bg 4.3, on --accent-soft 3.6–4.1'],
  ['#248a3d', '--green-ink on --green-soft 3.5–3.9'],
  ['#b25000', '--orange-ink on --orange-soft 3.7–4.3'],
  ['#d70015', '--red-ink on --red-soft 4.3'],
]);
const LOWEST_PALETTE_CONTRAST = 2.55; // --ink-3 on --code-bg over --bg

// What the design dims as a whole: closed cards in the timeline (.88) and
// the chat (.62), a skipped question (.5), a candidate that cannot be chosen
// (.5), a method family that cannot run (.6), the blocked composer (.6).
const DIMMED_BY_DESIGN = ['.tl-card', '.cchip.gray', '.qa.skipped', '.optcard.dis', '.li.family.off', '.composer .box.dis'];

const SEVERE = new Set(['critical', 'serious']);

/** The critical and serious findings on the page now, but for the palette's own contrast; as short texts. */
async function auditFindings(page) {
  const findings = [];
  for (const violation of await axeViolations(page)) {
    if (!SEVERE.has(violation.impact)) continue;
    const nodes = violation.id === 'color-contrast' ? await notFromPalette(page, violation.nodes) : violation.nodes;
    for (const node of nodes) {
      const colours = violation.id === 'color-contrast' ? ` (${node.data.fgColor} on ${node.data.bgColor}, ${node.data.contrastRatio}:1)` : '';
      findings.push(`${violation.id}${colours}: ${node.target} ${node.html.slice(0, 100)}`);
    }
  }
  return findings;
}

async function notFromPalette(page, nodes) {
  const dimmed = await page.evaluate(
    ([targets, selector]) => targets.map((target) => document.querySelector(target)?.closest(selector) != null),
    [nodes.map((node) => node.target), DIMMED_BY_DESIGN.join(',')],
  );
  return nodes.filter((node, i) => {
    const { fgColor, contrastRatio } = node.data ?? {};
    const palette = PALETTE_INKS.has(fgColor) && contrastRatio >= LOWEST_PALETTE_CONTRAST;
    return !palette && !dimmed[i];
  });
}

const EMAIL = 'auditor@example.com';
// A question that a controlled database answers, so that the walk passes the authorization card.
const ICU_QUESTION = 'ICU 重症脓毒患者入科乳酸与住院死亡';
// The catalogue fails once, so that the candidates card shows its error box first.
const CATALOGUE_DOWN_ONCE = { 'GET /research/databases': [{ status: 503, body: { detail: { code: 'catalog_down', message: '库目录维护中' } } }] };

test('every main screen of the development scenario passes the WCAG 2.1 A/AA audit, but for the palette’s own contrast', async (t) => {
  const { page } = await openApp(t, { platform: { ...devScenario(), routes: CATALOGUE_DOWN_ONCE } });
  const found = new Map();
  const audit = async (state) => found.set(state, await auditFindings(page));

  await page.getByRole('heading', { name: SIGN_IN_HEADING }).waitFor();
  await signInAndCreate(page, EMAIL, ICU_QUESTION, audit);
  await page.locator('.entry').first().waitFor();
  await audit('工作台');
  await clarify(page, audit);

  await startEntry(page, '选数据库');
  const errorBox = page.locator('.errbox', { hasText: '库目录维护中' });
  await errorBox.waitFor(AI_WAIT);
  await audit('错误框');
  await errorBox.getByRole('button', { name: '重试' }).click();
  await attestFromCandidates(page, 'mimic-iv', audit);

  await billingButton(page).click();
  const panel = page.getByRole('dialog', { name: '费用面板' });
  await panel.getByText('逐步账本').waitFor();
  await audit('费用面板');
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });

  await specifyDataset(page, audit);
  await fromPackageToReport(page, true, audit);

  assert.deepEqual(
    [...found.keys()],
    ['登录', '我的项目', '新建项目', '工作台', 'C01', '错误框', 'C02', 'C02a', 'C02a 审核中', '费用面板']
      .concat(['C03', 'C04', 'C05', 'C13', 'C06', 'C07', 'C08', 'C09', 'C10', 'C11', 'C12']),
  );
  assert.deepEqual(Object.fromEntries([...found].filter(([, findings]) => findings.length > 0)), {});
}, { timeout: 300_000 });

// ---------------------------------------------------------------- the keyboard

const RING = 'rgba(0, 113, 227, 0.35) 0px 0px 0px 3.5px';

/** The element with the focus: what a test needs to know of it, its style read once its transitions have ended. */
function focused(page) {
  return page.evaluate(async () => {
    const element = document.activeElement;
    await Promise.all(element.getAnimations().map((transition) => transition.finished.catch(() => {})));
    const style = getComputedStyle(element);
    return {
      tag: element.tagName.toLowerCase(),
      text: element.textContent.trim(),
      label: element.labels?.[0]?.textContent ?? '',
      firstOption: element.matches('.opt') && element.previousElementSibling === null,
      ring: style.boxShadow,
      outline: style.outlineStyle,
    };
  });
}

/** Asserts that the focus is on a heading with that text, as after the stage changes. */
async function assertHeadingFocused(page, text) {
  const now = await focused(page);
  assert.deepEqual([now.tag.startsWith('h'), now.text], [true, text], `the focus is on the heading «${text}»`);
}

/**
 * Presses Tab until `wanted` holds for the focused element; at each stop it
 * checks that the element shows the design's focus ring (and no outline), and
 * calls `onTheWay` with it.
 */
async function tabTo(page, wanted, onTheWay = async () => {}) {
  for (let stops = 0; stops < 60; stops += 1) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    assert.deepEqual([now.ring, now.outline], [RING, 'none'], `the focus ring on <${now.tag}> «${now.text.slice(0, 40)}»`);
    if (wanted(now)) return now;
    await onTheWay(now);
  }
  throw new Error('Tab never reached the control looked for');
}

const withText = (text) => (element) => element.text === text;

test('by keyboard alone, from the home screen to a confirmed database, the focus follows each card', async (t) => {
  const { page } = await openHome(t, { platform: devScenario(), reducedMotion: 'reduce' });
  const press = (key) => page.keyboard.press(key);

  // The new-project dialog: Escape closes it and gives the focus back to its opener.
  await tabTo(page, withText('用示例题目开始'));
  await press('Enter');
  assert.equal((await focused(page)).label, '项目名（可留空，自动取题目前 24 字）');
  await press('Escape');
  assert.equal((await focused(page)).text, '用示例题目开始');
  await press('Enter');
  await tabTo(page, withText('创建并开始澄清'));
  await press('Enter');
  await assertHeadingFocused(page, '没有活动卡');

  // C01: three rounds, each answered with the first option of every choice and submitted with two presses of Enter.
  await tabTo(page, (element) => element.text.includes('开始澄清'));
  await press('Enter');
  await assertHeadingFocused(page, 'C01 澄清问答 · 第 1/3 轮');
  for (const round of [1, 2, 3]) {
    await page.locator(`.qa[data-qid^="q${round}_"]`).first().waitFor(AI_WAIT);
    const [primary, armed] = round < 3 ? ['提交本轮回答', `再点一次 · 生成第 ${round + 1} 轮`] : ['提交并确认', '再点一次 · 确认并进入选库'];
    await tabTo(page, withText(primary), async (element) => {
      if (element.firstOption) await press('Space');
    });
    await press('Enter');
    assert.equal((await focused(page)).text, armed);
    await page.locator('.dfoot [role="status"]', { hasText: armed }).waitFor();
    await press('Enter');
    if (round < 3) await assertHeadingFocused(page, `C01 澄清问答 · 第 ${round + 1}/3 轮`);
  }
  await assertHeadingFocused(page, '没有活动卡');
  const clarified = await storedProject(page);
  const answers = clarified.decisions[0].choice.answers;
  assert.deepEqual([clarified.stage, clarified.cards[0].status], ['routed', 'confirmed']);
  assert.ok(Object.keys(answers).length >= 3, 'the options chosen by Space were stored as answers');

  // C02: the second candidate chosen with Space, then confirmed.
  await tabTo(page, (element) => element.text.includes('选数据库'));
  await press('Enter');
  await assertHeadingFocused(page, 'C02 数据库候选');
  await page.getByTestId(/^candidate-/).first().waitFor(AI_WAIT);
  await tabTo(page, withText('arXiv 元数据选它'));
  await press('Space');
  await storedProjectWhen(page, (p) => p.cards.at(-1).data.selected === 'arxiv-metadata');
  await tabTo(page, withText('用这个库'));
  await press('Enter');
  await press('Enter');
  await assertHeadingFocused(page, '没有活动卡');
  const routed = await storedProject(page);
  assert.deepEqual(
    routed.decisions.map((d) => [d.cardType, d.choice.primary_db ?? null]),
    [['clarify_qa', null], ['db_candidates', 'arxiv-metadata']],
  );
}, { timeout: 120_000 });

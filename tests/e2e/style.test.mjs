// The look in a real browser engine: the light and dark palettes (also when
// the system appearance changes while the page is open), reduced motion, and
// the layout at narrow widths. Pictures of
// the sign-in and home screens in both palettes go to artifacts/e2e/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  EXAMPLE_QUESTION,
  HOME_HEADING,
  SIGN_IN_HEADING,
  createProject,
  fillSignIn,
  openApp,
  openHome,
  screenshot,
  useBrowser,
  waitFor,
} from './harness.mjs';

useBrowser();

const PALETTES = {
  light: { body: 'rgb(245, 245, 247)', card: 'rgb(255, 255, 255)', primary: 'rgb(0, 113, 227)', ink: 'rgb(29, 29, 31)' },
  dark: { body: 'rgb(0, 0, 0)', card: 'rgb(28, 28, 30)', primary: 'rgb(10, 132, 255)', ink: 'rgb(245, 245, 247)' },
};

// The colours that show the palette: the window, a card, a primary button, the text.
function colours(page, cardSelector, primarySelector) {
  return page.evaluate(
    ([card, primary]) => {
      const style = (element) => getComputedStyle(element);
      return {
        body: style(document.body).backgroundColor,
        card: style(document.querySelector(card)).backgroundColor,
        primary: style(document.querySelector(primary)).backgroundColor,
        ink: style(document.body).color,
      };
    },
    [cardSelector, primarySelector],
  );
}

const SIGN_IN_PARTS = ['.signin-card', '.signin-card .btn.pri'];
const HOME_PARTS = ['.proj-card', '.page-head .btn.pri'];

for (const scheme of ['light', 'dark']) {
  test(`a ${scheme} system appearance gives the ${scheme} palette from the first paint`, async (t) => {
    const { page } = await openApp(t, { colorScheme: scheme });
    await page.getByRole('heading', { name: SIGN_IN_HEADING }).waitFor();
    assert.deepEqual(await colours(page, ...SIGN_IN_PARTS), PALETTES[scheme], 'sign-in screen');
    await page.getByText('v2025.06').waitFor(); // the consent line, so the picture shows the whole form
    await screenshot(page, `sign-in-${scheme}`);

    await fillSignIn(page, 'lin@example.com', 'secret');
    await page.locator('.signin-card .btn.pri').click();
    await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
    await createProject(page, { question: EXAMPLE_QUESTION });
    await page.locator('.tb-right .chip', { hasText: '¥100.00' }).waitFor();
    assert.deepEqual(await colours(page, ...HOME_PARTS), PALETTES[scheme], 'home screen');
    await screenshot(page, `home-${scheme}`);
  });
}

test('switching the system appearance while the page is open switches the palette at once', async (t) => {
  const { page } = await openHome(t, { colorScheme: 'light' });
  await createProject(page, { name: '外观', question: '切换' });
  assert.deepEqual(await colours(page, ...HOME_PARTS), PALETTES.light);

  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    const now = await colours(page, ...HOME_PARTS);
    assert.equal(now.body, PALETTES[scheme].body, `window background right after switching to ${scheme}`);
    assert.equal(now.card, PALETTES[scheme].card, `card right after switching to ${scheme}`);
    // Buttons fade their colour over a short transition.
    await waitFor(async () => (await colours(page, ...HOME_PARTS)).primary === PALETTES[scheme].primary, {
      timeoutMs: 1_000,
      what: `the primary button to turn ${scheme}`,
    });
  }
});

// Every transition of an element, in seconds.
function transitionSeconds(page, selector) {
  return page.locator(selector).first().evaluate((element) =>
    getComputedStyle(element)
      .transitionDuration.split(',')
      .map((d) => (d.trim().endsWith('ms') ? parseFloat(d) / 1000 : parseFloat(d))),
  );
}

for (const reducedMotion of ['no-preference', 'reduce']) {
  test(`with reduced motion "${reducedMotion}" buttons and tiles ${reducedMotion === 'reduce' ? 'change at once' : 'ease'}`, async (t) => {
    const { page } = await openHome(t, { reducedMotion });
    await createProject(page, { name: '动效', question: '过渡' });
    for (const selector of ['.page-head .btn.pri', '.proj-card', '.proj-card .btn.danger']) {
      const seconds = await transitionSeconds(page, selector);
      if (reducedMotion === 'reduce') {
        assert.ok(seconds.every((s) => s <= 0.0001), `${selector}: ${seconds}`);
      } else {
        assert.ok(seconds.includes(0.15), `${selector}: ${seconds}`);
      }
    }
  });
}

// The home screen by window width: the body's side padding, the search
// field's least width, and the number of tile columns.
const widths = [
  { width: 1280, sidePadding: '24px', searchMinWidth: '240px', columns: 3 },
  { width: 861, sidePadding: '24px', searchMinWidth: '240px', columns: 2 },
  { width: 860, sidePadding: '16px', searchMinWidth: '0px', columns: 2 },
  { width: 560, sidePadding: '16px', searchMinWidth: '0px', columns: 1 },
];

for (const c of widths) {
  test(`at ${c.width} px wide the home screen follows the responsive rules`, async (t) => {
    const { page } = await openHome(t, { viewport: { width: c.width, height: 820 } });
    await createProject(page, { name: '宽度', question: '布局' });
    const layout = await page.evaluate(() => {
      const vbody = getComputedStyle(document.querySelector('.vbody'));
      return {
        sidePadding: vbody.paddingLeft === vbody.paddingRight ? vbody.paddingLeft : `${vbody.paddingLeft}/${vbody.paddingRight}`,
        searchMinWidth: getComputedStyle(document.querySelector('.search-input')).minWidth,
        columns: getComputedStyle(document.querySelector('.proj-grid')).gridTemplateColumns.split(' ').length,
        overflow: document.documentElement.scrollWidth > window.innerWidth,
      };
    });
    assert.deepEqual(layout, { sidePadding: c.sidePadding, searchMinWidth: c.searchMinWidth, columns: c.columns, overflow: false });
  });
}

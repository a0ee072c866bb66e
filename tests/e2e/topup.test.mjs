// The top-up dialog: any platform call that fails with 402 and a balance
// code opens it; it holds the keyboard focus, closes on "稍后", Escape or a
// click on its mask, and its main button opens the platform's top-up page
// outside the interface.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { STORED_USER, fillSignIn, openApp, platformRequests, sleep, useBrowser, waitFor } from './harness.mjs';

useBrowser();

const TOPUP_PAGE = 'https://platform.quillmoor.top/hub?tab=points';
const paywall = (page) => page.getByTestId('paywall-card');
const noBalance = (code, message) => ({ status: 402, body: { detail: { code, message } } });

// Notes whether the dialog was ever drawn.
function watchPaywall() {
  new MutationObserver(() => {
    if (document.querySelector('[data-testid="paywall-card"]')) window.__paywallShown = true;
  }).observe(document, { childList: true, subtree: true });
}

// Which calls open the dialog: a 402 with either balance code does, from the
// balance load or from the sign-in; a 402 with another code or another
// status with a balance code does not.
const triggers = [
  {
    name: 'the balance load answers 402 token_balance_insufficient',
    signedIn: true,
    route: 'GET /billing/balance',
    reply: noBalance('token_balance_insufficient', '余额已用完'),
    detail: '余额已用完 token_balance_insufficient',
  },
  {
    name: 'the sign-in answers 402 insufficient_token_balance',
    signedIn: false,
    route: 'POST /auth/login',
    reply: noBalance('insufficient_token_balance', '账户欠费'),
    detail: '账户欠费 insufficient_token_balance',
  },
  {
    name: 'the balance load answers 402 with another code',
    signedIn: true,
    route: 'GET /billing/balance',
    reply: noBalance('payment_required', '需要付款'),
    detail: null,
  },
  {
    name: 'the balance load answers 403 with a balance code',
    signedIn: true,
    route: 'GET /billing/balance',
    reply: { status: 403, body: { detail: { code: 'token_balance_insufficient', message: '余额已用完' } } },
    detail: null,
  },
];

for (const c of triggers) {
  test(`the top-up dialog ${c.detail ? 'opens' : 'stays closed'} when ${c.name}`, async (t) => {
    const { page, platform } = await openApp(t, {
      user: c.signedIn ? STORED_USER : undefined,
      platform: { routes: { [c.route]: c.reply } },
      init: watchPaywall,
    });
    if (!c.signedIn) {
      await fillSignIn(page, 'lin@example.com', 'secret');
      await page.locator('.signin-card .btn.pri').click();
    }
    const [method, path] = c.route.split(' ');
    const [request] = await platformRequests(platform, method, path);
    await waitFor(() => request.status !== null, { what: 'the answer' });

    if (c.detail === null) {
      // The answer has been handled once the page shows the missing balance or the error.
      await page.locator('.tb-right .chip', { hasText: '💳 余额 … · —' }).waitFor();
      await sleep(300);
      assert.equal(await page.evaluate(() => window.__paywallShown ?? false), false);
      return;
    }
    const card = paywall(page);
    await card.waitFor();
    assert.equal(await card.getAttribute('role'), 'dialog');
    assert.equal(await card.getAttribute('aria-modal'), 'true');
    assert.equal(await card.getAttribute('data-kind'), 'topup');
    assert.equal(await card.getByRole('heading').innerText(), '余额不足');
    assert.equal(await card.locator('.paywall-detail-line').innerText(), c.detail);
    assert.equal(
      await card.locator('.paywall-foot').innerText(),
      '将在系统浏览器中打开 platform.quillmoor.top/hub?tab=points',
    );
  });
}

// Ways of closing the dialog, and a click that must not close it.
const dismissals = [
  { name: '"稍后" closes it', act: (page) => page.getByTestId('paywall-dismiss').click(), closes: true },
  { name: 'Escape closes it', act: (page) => page.keyboard.press('Escape'), closes: true },
  {
    name: 'a click on the mask closes it',
    act: (page) => page.locator('.modal-mask').click({ position: { x: 8, y: 8 } }),
    closes: true,
  },
  { name: 'a click inside the dialog keeps it', act: (page) => page.locator('.paywall-body').click(), closes: false },
];

for (const c of dismissals) {
  test(`on the top-up dialog ${c.name}`, async (t) => {
    const { page } = await openApp(t, {
      user: STORED_USER,
      platform: { routes: { 'GET /billing/balance': noBalance('token_balance_insufficient', '余额已用完') } },
    });
    await paywall(page).waitFor();
    await c.act(page);
    if (c.closes) {
      await paywall(page).waitFor({ state: 'detached' });
      assert.equal(await page.locator('.modal-mask').count(), 0);
    } else {
      await sleep(200);
      assert.equal(await paywall(page).isVisible(), true);
    }
  });
}

test('the top-up dialog takes the focus and Tab stays inside it', async (t) => {
  const { page } = await openApp(t, {
    user: STORED_USER,
    platform: { routes: { 'GET /billing/balance': noBalance('token_balance_insufficient', '余额已用完') } },
  });
  await paywall(page).waitFor();
  const focusedTestId = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid'));
  await waitFor(async () => (await focusedTestId()) === 'paywall-card', { what: 'the dialog to take the focus' });
  const order = [];
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('Tab');
    order.push(await focusedTestId());
  }
  assert.deepEqual(order, ['paywall-cta', 'paywall-dismiss', 'paywall-cta']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedTestId(), 'paywall-dismiss');
});

test('"去官网充值" opens the top-up page in a window of its own and the dialog stays', async (t) => {
  const { page, context } = await openApp(t, {
    user: STORED_USER,
    platform: { routes: { 'GET /billing/balance': noBalance('token_balance_insufficient', '余额已用完') } },
  });
  // The platform's web pages are out of reach here; a page stands in for them.
  await context.route('https://platform.quillmoor.top/**', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>充值</title><h1>充值</h1>' }),
  );
  await paywall(page).waitFor();
  const [popup] = await Promise.all([context.waitForEvent('page'), page.getByTestId('paywall-cta').click()]);
  await popup.waitForLoadState();
  assert.equal(popup.url(), TOPUP_PAGE);
  assert.equal(await popup.evaluate(() => window.opener), null, 'opened without an opener');
  assert.equal(await paywall(page).isVisible(), true);
  await waitFor(() => page.getByTestId('paywall-cta').isEnabled(), { what: 'the button to be enabled again' });
});

// The sign-in gate against the stand-in platform: a stored sign-in skips it,
// the sign-in request carries exactly what the form says, and failures show
// as a banner with the form left as it was.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_POLICY } from '../stand-ins/platform/scenario.mjs';
import {
  HOME_HEADING,
  SIGN_IN_HEADING,
  STORED_USER,
  fillSignIn,
  openApp,
  openHome,
  platformRequests,
  storedItem,
  useBrowser,
  waitFor,
} from './harness.mjs';
import { holdNextRequest } from './pages.mjs';

useBrowser();

const signInButton = (page) => page.locator('.signin-card .btn.pri');
const consentBox = (page) =>
  page.getByRole('checkbox', { name: `我已阅读并同意隐私协议 ${DEFAULT_POLICY.version_label}（登录接口要求携带其哈希）` });

test('a stored sign-in opens the home screen at once and loads the balance', async (t) => {
  const { page, platform, pageErrors } = await openHome(t, {
    platform: { balance: { amount: 12.5, currency: 'CNY', plan: 'pro' } },
    // Notes whether the sign-in screen is ever drawn, however briefly.
    init: () => {
      new MutationObserver(() => {
        if (document.body?.textContent?.includes('登录 Quillmoor')) window.__signInShown = true;
      }).observe(document, { childList: true, subtree: true, characterData: true });
    },
  });

  const [balance] = await platformRequests(platform, 'GET', '/billing/balance');
  assert.equal(balance.headers.authorization, `Bearer ${STORED_USER.token}`);
  await page.locator('.tb-right .chip', { hasText: '💳 余额 ¥12.50 · pro' }).waitFor();
  await page.getByText(`👤 ${STORED_USER.user.display_name}`).waitFor();
  assert.equal(await page.evaluate(() => window.__signInShown ?? false), false, 'the sign-in screen never showed');
  assert.deepEqual(platform.requestsTo('POST', '/auth/login'), []);
  assert.deepEqual(pageErrors, []);
});

test("coming back to the window, as after topping up on the platform's page, reads the balance again", async (t) => {
  const { page, platform } = await openHome(t, { platform: { balance: { amount: 1.5, currency: 'CNY', plan: 'pro' } } });
  await page.locator('.tb-right .chip', { hasText: '💳 余额 ¥1.50 · pro' }).waitFor();
  const reads = platform.requestsTo('GET', '/billing/balance').length;
  platform.state.balance.amount = 101.5;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await platformRequests(platform, 'GET', '/billing/balance', reads + 1);
  await page.locator('.tb-right .chip', { hasText: '💳 余额 ¥101.50 · pro' }).waitFor();
});

// What the sign-in request carries, by the state of the privacy policy and
// the consent box. The e-mail goes trimmed, the password as typed.
const EMAIL_TYPED = '  Lin.Chen@Example.com \t';
const EMAIL_SENT = 'Lin.Chen@Example.com';
const PASSWORD = '  pa ss  ';

const signInCases = [
  {
    name: 'with the policy loaded and the box ticked, sends the policy hash',
    tick: true,
    submit: 'click',
    body: {
      email: EMAIL_SENT,
      password: PASSWORD,
      privacy_policy_hash: DEFAULT_POLICY.policy_hash,
      privacy_consent_accepted: true,
    },
  },
  {
    name: 'with the policy loaded and the box left empty, sends no hash',
    tick: false,
    submit: 'Enter',
    body: { email: EMAIL_SENT, password: PASSWORD },
  },
  {
    name: 'without a policy, shows no box and sends no hash',
    platform: { policy: null },
    tick: null,
    submit: 'click',
    body: { email: EMAIL_SENT, password: PASSWORD },
  },
];

for (const c of signInCases) {
  test(`sign-in ${c.name}`, async (t) => {
    const { page, platform } = await openApp(t, { platform: c.platform ?? {} });
    const [policy] = await platformRequests(platform, 'GET', '/auth/privacy-consent');
    await waitFor(() => policy.status !== null, { what: 'the policy answer' });
    await fillSignIn(page, EMAIL_TYPED, PASSWORD);
    const consent = page.getByRole('checkbox');
    if (c.tick === null) {
      assert.equal(await consent.count(), 0, 'no consent line without a policy');
    } else if (c.tick) {
      await consent.check();
    }
    if (c.submit === 'Enter') await page.getByLabel('密码').press('Enter');
    else await signInButton(page).click();

    const [login] = await platformRequests(platform, 'POST', '/auth/login');
    assert.deepEqual(login.body, c.body);
    assert.equal(login.headers.authorization, undefined, 'sign-in goes without a token');

    await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
    const [[token, user]] = platform.state.sessions; // the one sign-in the platform granted
    assert.equal(await storedItem(page, 'velde.token'), token);
    assert.deepEqual(JSON.parse(await storedItem(page, 'velde.user')), user);
    await page.getByText(`👤 ${user.display_name}`).waitFor();
    const [balance] = await platformRequests(platform, 'GET', '/billing/balance');
    assert.equal(balance.headers.authorization, `Bearer ${token}`);
  });
}

// Failed sign-ins: the banner's text, and the form keeps what was typed.
const failureCases = [
  {
    name: 'the platform cannot be reached',
    platform: { down: true },
    banner: '网络不可达（network_error）',
    // The browser itself may try a cut-off request again.
    anyAttempts: true,
  },
  {
    name: 'the password is wrong',
    platform: { accounts: [{ email: 'lin@example.com', password: 'right one', display_name: '林' }] },
    banner: '邮箱或密码错误（invalid_credentials）',
  },
  {
    name: 'a gateway answers with an HTML page',
    platform: {
      routes: {
        'POST /auth/login': {
          status: 502,
          text: '<html><head><title> Bad Gateway </title></head><body><h1>502</h1>nginx</body></html>',
        },
      },
    },
    banner: '平台暂时不可用（HTTP 502 · Bad Gateway），可能正在部署或重启，请稍后点重试（invalid_json）',
  },
  {
    name: 'the platform wants the consent that was not given',
    platform: { requireConsent: true },
    banner: '请先阅读并同意当前版本的隐私协议（privacy_consent_required）',
  },
];

for (const c of failureCases) {
  test(`a failed sign-in when ${c.name} shows its banner and keeps the form`, async (t) => {
    const { page, platform } = await openApp(t, { platform: c.platform });
    await fillSignIn(page, 'lin@example.com', 'wrong one');
    await signInButton(page).click();

    await page.locator('.banner.banner-err', { hasText: c.banner }).waitFor();
    assert.equal(await page.locator('.banner.banner-err').innerText(), c.banner);
    assert.equal(await page.getByLabel('邮箱').inputValue(), 'lin@example.com');
    assert.equal(await page.getByLabel('密码').inputValue(), 'wrong one');
    assert.equal(await signInButton(page).innerText(), '登录');
    assert.equal(await signInButton(page).isEnabled(), true);
    assert.equal(await page.getByRole('heading', { name: SIGN_IN_HEADING }).isVisible(), true);
    assert.equal(await storedItem(page, 'velde.token'), null);
    const attempts = platform.requestsTo('POST', '/auth/login').length;
    if (c.anyAttempts) assert.ok(attempts >= 1);
    else assert.equal(attempts, 1);
  });
}

test('while a sign-in is in flight the button waits and Enter sends nothing more', async (t) => {
  const user = { id: 'usr_slow', email: 'slow@example.com', display_name: '慢' };
  const { page, platform } = await openApp(t, {
    platform: { routes: { 'POST /auth/login': [{ delayMs: 800, body: { token: 'tok_slow', user } }] } },
  });
  await fillSignIn(page, 'slow@example.com', 'secret');
  await page.getByLabel('密码').press('Enter');
  await page.locator('.signin-card .btn.pri', { hasText: '登录中…' }).waitFor();
  assert.equal(await signInButton(page).isDisabled(), true);
  await page.getByLabel('密码').press('Enter');

  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  assert.equal(platform.requestsTo('POST', '/auth/login').length, 1);
  assert.equal(await storedItem(page, 'velde.token'), 'tok_slow');
});

// Behind a proxy that asks for a login, the app's first platform request is
// the privacy policy's: its login dialog opens at once. Cancelled there, the
// policy is not loaded, which on a platform that wants consent must not leave
// the sign-in with nothing to tick. The shell's part is played here: it holds
// the request that waits on the proxy, tells the page of the cancel, and asks
// the user again through its command bridge, where the login is then typed.
test('a proxy login cancelled at start is said on the sign-in screen; 登录 then loads the policy, shows it, and signs in with its consent', async (t) => {
  const { page, platform, url } = await openApp(t, {
    path: null,
    platform: { requireConsent: true },
    init: () => {
      window.__shellCommands = [];
      window.__CORVANTA_INTERNALS__ = {
        invoke: (command, args) => {
          window.__shellCommands.push([command, args ?? null]);
          return Promise.resolve(command === 'proxy_login' ? { proxy: null } : null);
        },
      };
    },
  });
  const held = await holdNextRequest(page, (address) => address.pathname === '/api/auth/privacy-consent');
  await page.goto(url);
  await held.arrived;
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent('corvanta:proxy-login-declined', { detail: { proxy: '10.0.0.8:3128' } })),
  );
  const banner = page.locator('.signin-card .banner.banner-err');
  await banner.waitFor();
  assert.equal(
    await banner.innerText(),
    '代理服务器 10.0.0.8:3128 要求登录，登录已取消：请重试，并在弹出的代理登录框中输入该代理的用户名和密码（proxy_auth_required）',
  );
  assert.equal(await page.getByRole('checkbox').count(), 0, 'no consent line without a policy');

  await fillSignIn(page, 'lin@example.com', 'secret');
  await signInButton(page).click();
  const consent = consentBox(page);
  await consent.waitFor();
  assert.equal(
    await page.locator('.signin-card [role=status]').innerText(),
    '隐私协议刚刚载入，尚未登录：请阅读下方的隐私协议，同意则勾选，再点「登录」。',
  );
  assert.equal(await banner.count(), 0);
  assert.deepEqual(await page.evaluate(() => window.__shellCommands), [['proxy_login', null]]);
  assert.deepEqual(platform.requestsTo('GET', '/auth/privacy-consent').map((r) => r.status), [200]);
  assert.deepEqual(platform.requestsTo('POST', '/auth/login'), [], 'nothing is sent before the user chose');
  // The login typed, the shell lets the held request go on too; the page has done with it.
  await held.release();

  await consent.check();
  await signInButton(page).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  const logins = platform.requestsTo('POST', '/auth/login');
  assert.deepEqual(logins.map((r) => [r.status, r.body]), [
    [
      200,
      {
        email: 'lin@example.com',
        password: 'secret',
        privacy_policy_hash: DEFAULT_POLICY.policy_hash,
        privacy_consent_accepted: true,
      },
    ],
  ]);
  const [[token]] = platform.state.sessions;
  assert.equal(await storedItem(page, 'velde.token'), token);
  // The sign-in's load and the held request, then the simple request that
  // settles the proxy's login before the sign-in's CORS preflight.
  assert.deepEqual(
    platform.requestsTo('GET', '/auth/privacy-consent').map((r) => r.headers['sec-fetch-mode']),
    ['cors', 'cors', 'no-cors'],
  );
});

test('a sign-in refused for want of consent loads the policy that was not to be had before, shows it, and signs in with its consent', async (t) => {
  const unavailable = { status: 503, body: { detail: { code: 'policy_unavailable', message: '隐私协议暂不可用' } } };
  const { page, platform } = await openApp(t, {
    platform: { requireConsent: true, routes: { 'GET /auth/privacy-consent': [unavailable, unavailable, { pass: true }] } },
  });
  await fillSignIn(page, 'lin@example.com', 'secret');
  await signInButton(page).click();
  const consent = consentBox(page);
  await consent.waitFor();
  assert.equal(
    await page.locator('.signin-card .banner.banner-err').innerText(),
    '请先阅读并同意当前版本的隐私协议（privacy_consent_required）',
  );
  await consent.check();
  await signInButton(page).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  assert.deepEqual(platform.requestsTo('GET', '/auth/privacy-consent').map((r) => r.status), [503, 503, 200]);
  assert.deepEqual(platform.requestsTo('POST', '/auth/login').map((r) => [r.status, r.body]), [
    [400, { email: 'lin@example.com', password: 'secret' }],
    [
      200,
      {
        email: 'lin@example.com',
        password: 'secret',
        privacy_policy_hash: DEFAULT_POLICY.policy_hash,
        privacy_consent_accepted: true,
      },
    ],
  ]);
});

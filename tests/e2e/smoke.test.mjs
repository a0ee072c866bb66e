// The built interface loads outside the shell and, with nobody signed in,
// shows the sign-in screen after asking the platform for its privacy policy.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SIGN_IN_HEADING, openApp, platformRequests, useBrowser } from './harness.mjs';

useBrowser();

test('the interface loads and shows the sign-in screen', async (t) => {
  const { page, platform, pageErrors } = await openApp(t);

  await page.getByRole('heading', { name: SIGN_IN_HEADING }).waitFor();
  assert.equal(await page.title(), 'Corvanta');
  assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
  assert.equal((await page.locator('.titlebar .apptitle').innerText()).trim(), 'Corvanta · 数据分析 · v0.1.0');
  assert.deepEqual(await page.locator('.titlebar .tb-right .chip').allInnerTexts(), ['🔒 行级数据不出本机']);
  assert.equal(await page.getByRole('button', { name: '登录' }).isDisabled(), true, 'nothing typed yet');

  const [policy] = await platformRequests(platform, 'GET', '/auth/privacy-consent');
  assert.equal(policy.headers.authorization, undefined, 'the policy is asked without a token');
  await page.getByText('v2025.06').waitFor(); // the consent line names the loaded policy
  assert.deepEqual(platform.requestsTo('GET', '/billing/balance'), [], 'no balance without a sign-in');
  assert.deepEqual(pageErrors, []);
});

// WebDriver automation of the shell: only a launch with CORVANTA_AUTOMATION
// accepts it, and the session then drives the main window's page. A normal
// launch makes no web view that a session could be handed, even with WebKit's
// remote inspector listening: its pages are not under automation
// (navigator.webdriver is false there).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freePort } from '../e2e/serve.mjs';
import { mainWindowSession } from '../webkit/shell.mjs';
import { FAULT_BIN, launch } from './harness.mjs';

const TEST_TIMEOUT = 40_000;

const launches = [
  { name: 'a normal launch', automation: null, controlled: false },
  { name: 'CORVANTA_AUTOMATION=0', automation: '0', controlled: false },
  { name: 'CORVANTA_AUTOMATION=no', automation: 'no', controlled: false },
  { name: 'CORVANTA_AUTOMATION=1', automation: '1', controlled: true },
];

for (const { name, automation, controlled } of launches) {
  test(`${name} ${controlled ? 'puts' : 'does not put'} the main window under automation`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, {
      bin: FAULT_BIN,
      env: { CORVANTA_AUTOMATION: automation, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${await freePort()}` },
    });
    await shell.waitForMainOnly();
    const page = await shell.waitForPage('[location.href, navigator.webdriver]', ([href]) => href.startsWith('corvanta:'), 'the main page');
    assert.deepEqual(page, ['corvanta://app/index.html', controlled]);
  });
}

test('with CORVANTA_AUTOMATION a WebDriver session drives the main window', { timeout: TEST_TIMEOUT }, async (t) => {
  const inspector = `127.0.0.1:${await freePort()}`;
  const shell = launch(t, { env: { CORVANTA_AUTOMATION: '1', WEBKIT_INSPECTOR_SERVER: inspector } });
  const enginePort = await shell.waitForHealthy();
  const session = await mainWindowSession(t, shell, inspector);
  assert.equal(await session.call('GET', '/url'), 'corvanta://app/index.html');
  assert.equal(await session.call('GET', '/title'), 'Corvanta');
  const handles = await session.call('GET', '/window/handles');
  assert.equal(handles.length, 1, 'the session sees the main window only');
  // The page it drives is the shell's own: the boot configuration is there.
  assert.equal(await session.execute('return window.__TRENQ__.port'), enginePort);
});

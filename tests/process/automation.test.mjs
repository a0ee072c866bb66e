// WebDriver automation of the shell: only a launch with CORVANTA_AUTOMATION
// accepts it, and the session then drives the main window's page. A normal
// launch makes no web view that a session could be handed (its pages are not
// under automation: navigator.webdriver is false there), and it opens no
// remote inspector either: WebKit's inspector variables are dropped, so
// nothing listens and a session request never reaches the shell. With
// automation the inspector listens only on a loopback address; any other
// ends start-up.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freePort } from '../e2e/serve.mjs';
import { mainWindowSession } from '../webkit/shell.mjs';
import { FAULT_BIN, accepts, countingListener, launch } from './harness.mjs';

const TEST_TIMEOUT = 40_000;
const LOOPBACK = /127\.\d+\.\d+\.\d+|localhost|\[::1\]/i;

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

// Automation never goes through a proxy: on a machine whose proxy variables
// name a listener of the test's (the driver's too), the session opens and
// drives the main window, and the listener is handed nothing for this
// machine, neither by the shell's processes, which reach their own remote
// inspector, nor by the driver.
test('with every proxy variable set, a WebDriver session still drives the main window', { timeout: TEST_TIMEOUT }, async (t) => {
  const proxy = await countingListener(t);
  const proxies = Object.fromEntries(
    ['http_proxy', 'https_proxy', 'all_proxy'].flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, proxy.url]),
  );
  const env = { ...proxies, no_proxy: '', NO_PROXY: '' };
  const inspector = `127.0.0.1:${await freePort()}`;
  const shell = launch(t, { env: { ...env, CORVANTA_AUTOMATION: '1', WEBKIT_INSPECTOR_SERVER: inspector } });
  await shell.waitForHealthy();
  const session = await mainWindowSession(t, shell, inspector, { ...process.env, ...env });
  assert.equal(await session.execute('document.title = "driven"; return document.title'), 'driven');
  assert.equal(await session.call('GET', '/title'), 'driven');
  assert.deepEqual(proxy.lines().filter((line) => LOOPBACK.test(line)), [], 'the proxy was handed nothing for this machine');
});

// Whether something answers at `url` (http://ADDRESS/) as the inspector a
// variable opens: a connection to its own server, the list of inspectable
// pages from its HTTP server.
const inspectors = {
  WEBKIT_INSPECTOR_SERVER: (url) => accepts(url.hostname.replace(/^\[(.*)\]$/, '$1'), Number(url.port)),
  WEBKIT_INSPECTOR_HTTP_SERVER: (url) =>
    fetch(url).then(
      async (response) => response.status === 200 && (await response.text()).includes('Inspectable targets'),
      (error) => (error.cause?.code === 'ECONNREFUSED' ? false : Promise.reject(error)),
    ),
};

const inspectorLaunches = [
  { variable: 'WEBKIT_INSPECTOR_SERVER', address: '127.0.0.1:PORT', automation: null, listens: false },
  { variable: 'WEBKIT_INSPECTOR_HTTP_SERVER', address: '127.0.0.1:PORT', automation: null, listens: false },
  { variable: 'WEBKIT_INSPECTOR_SERVER', address: '0.0.0.0:PORT', automation: null, listens: false },
  { variable: 'WEBKIT_INSPECTOR_SERVER', address: '127.0.0.1:PORT', automation: '1', listens: true },
  { variable: 'WEBKIT_INSPECTOR_HTTP_SERVER', address: '127.0.0.1:PORT', automation: '1', listens: true },
  { variable: 'WEBKIT_INSPECTOR_SERVER', address: '[::1]:PORT', automation: '1', listens: true },
];

for (const { variable, address, automation, listens } of inspectorLaunches) {
  const launchName = automation ? `CORVANTA_AUTOMATION=${automation}` : 'a normal launch';
  test(`${launchName} with ${variable}=${address} ${listens ? 'listens there' : 'leaves nothing listening'}`, { timeout: TEST_TIMEOUT }, async (t) => {
    const port = await freePort();
    const shell = launch(t, {
      bin: FAULT_BIN,
      env: { CORVANTA_AUTOMATION: automation, [variable]: address.replace('PORT', port) },
    });
    await shell.waitForMainOnly();
    // WebKit opens its inspector when it starts, before the first window.
    const url = new URL(`http://${address.replace('PORT', port)}/`);
    assert.equal(await inspectors[variable](url), listens, shell.describe());
    if (listens) assert.ok(shell.listeningPorts().includes(port));
    else assert.deepEqual(shell.listeningPorts(), [], 'no port of the shell or its helpers listens');
  });
}

// Each address that is not a loopback one, for either variable, ends start-up
// with one line naming the variable, before any window but the message that
// says so, and before any engine.
const refusedAddresses = [
  { variable: 'WEBKIT_INSPECTOR_SERVER', address: '0.0.0.0:PORT' },
  { variable: 'WEBKIT_INSPECTOR_SERVER', address: '[::]:PORT' },
  { variable: 'WEBKIT_INSPECTOR_SERVER', address: 'localhost:PORT' },
  { variable: 'WEBKIT_INSPECTOR_HTTP_SERVER', address: '0.0.0.0:PORT' },
];

for (const { variable, address } of refusedAddresses) {
  test(`CORVANTA_AUTOMATION=1 with ${variable}=${address} ends start-up with status 101`, { timeout: TEST_TIMEOUT }, async (t) => {
    const shell = launch(t, { env: { CORVANTA_AUTOMATION: '1', [variable]: address.replace('PORT', await freePort()) } });
    const [message] = await shell.waitForWindows((ws) => ws.length === 1, 'the message window');
    assert.equal(message.title, 'Corvanta');
    assert.equal(shell.exit, null, 'start-up waits for the user');
    await shell.closeWindow(message);
    const exit = await shell.waitForExit();
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 101, signal: null }, shell.describe());
    assert.deepEqual(shell.lines('stderr'), [
      `[shell] ${variable} must name a loopback address and port (127.0.0.1:PORT or [::1]:PORT)`,
    ]);
    assert.equal(shell.readEngineRecord(), null, 'no engine was started');
  });
}

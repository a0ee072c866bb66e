// Nothing for this machine ever goes through a proxy: with every proxy setting
// naming a listener of the test's, the page still reaches the engine, a figure
// shows in the viewer and a file of the engine is saved, and the listener is
// handed nothing for this machine; the platform is still reached through it.
// The engine is told to reach this machine directly beside the proxy it is
// handed.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { FAULT_BIN, countingListener, launch, tempDir, waitFor } from './harness.mjs';

const TEST_TIMEOUT = 60_000;
const PROXY_VARIABLES = ['http_proxy', 'https_proxy', 'all_proxy', 'no_proxy'];

// The ways a user's machine names a proxy, each made to name `proxy` for
// every host, this machine's included.
const proxySettings = [
  {
    name: 'the proxy variables',
    env: (proxy) => ({
      ...Object.fromEntries(PROXY_VARIABLES.flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, proxy])),
      no_proxy: '',
      NO_PROXY: '',
    }),
  },
  {
    // The system reads http_proxy and https_proxy, not all_proxy: the shell
    // takes it for every scheme without a variable of its own.
    name: 'all_proxy alone',
    env: (proxy) => ({
      ...Object.fromEntries(PROXY_VARIABLES.flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, null])),
      all_proxy: proxy,
    }),
  },
  {
    name: "the desktop's proxy settings",
    env: (proxy, dir) => {
      const { hostname, port } = new URL(proxy);
      const config = join(dir, 'config');
      mkdirSync(join(config, 'glib-2.0', 'settings'), { recursive: true });
      const server = `host='${hostname}'\nport=${port}\n`;
      writeFileSync(
        join(config, 'glib-2.0', 'settings', 'keyfile'),
        `[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/http]\n${server}\n[system/proxy/https]\n${server}`,
      );
      return {
        ...Object.fromEntries(PROXY_VARIABLES.flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, null])),
        XDG_CURRENT_DESKTOP: 'GNOME',
        GSETTINGS_BACKEND: 'keyfile',
        XDG_CONFIG_HOME: config,
      };
    },
  },
];

const LOOPBACK = /127\.\d+\.\d+\.\d+|localhost|\[::1\]/i;

// Runs `script` (an expression giving a promise) in a window's page and waits
// for what it settles with.
async function settled(shell, script, what, window = 'main') {
  const slot = `window.__settled${(shell.settledCalls = (shell.settledCalls ?? 0) + 1)}`;
  await shell.page(`${slot} = null; (${script}).then((v) => { ${slot} = {v}; }, (e) => { ${slot} = {e: String(e)}; }); 0`, 10_000, window);
  const outcome = await shell.waitForPage(slot, (value) => value !== null, what, 15_000, window);
  if ('e' in outcome) throw new Error(`${what}: ${outcome.e}`);
  return outcome.v;
}

for (const setting of proxySettings) {
  test(`nothing for this machine goes through a proxy named by ${setting.name}`, { timeout: TEST_TIMEOUT }, async (t) => {
    const proxy = await countingListener(t);
    const dir = tempDir(t);
    const shell = launch(t, { bin: FAULT_BIN, dir, env: setting.env(proxy.url, dir) });
    await shell.waitForMainOnly();
    await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
    const { port, bootToken, platformBase } = await shell.page('window.__TRENQ__');
    const engine = `http://127.0.0.1:${port}/local`;

    // The page's own request to the engine.
    const job = await settled(
      shell,
      `fetch('${engine}/jobs/job_proxy', {headers: {'x-boot-token': '${bootToken}'}}).then((r) => r.json())`,
      'the engine to answer the page',
    );
    assert.match(JSON.stringify(job), /job_not_found/, 'the engine answered');

    // A figure in the viewer.
    const figure = `${engine}/projects/prj_proxy/artifacts/fig_proxy?variant=full&boot_token=${bootToken}`;
    await settled(shell, `window.__CORVANTA_INTERNALS__.invoke('open_figure', {url: '${figure}'})`, 'the viewer to open');
    await shell.waitForPage(
      "document.images.length ? document.images[0].naturalWidth : document.body && document.body.innerText",
      (shown) => shown === 1,
      'the figure in the viewer',
      15_000,
      'viewer-1',
    );

    // A file of the engine, fetched by the page and saved as the page saves files.
    const saved = await settled(
      shell,
      `fetch('${engine}/projects/prj_proxy/artifacts/tab_proxy?variant=full', {headers: {'x-boot-token': '${bootToken}'}})
        .then((r) => r.blob())
        .then((blob) => new Promise((done) => {
          window.addEventListener('corvanta:download', (e) => done(e.detail), {once: true});
          const link = document.createElement('a');
          link.href = URL.createObjectURL(blob);
          link.download = 'table-through-no-proxy.png';
          document.body.append(link);
          link.click();
        }))`,
      'the download to complete',
    );
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.path, join(shell.home, 'Downloads', 'table-through-no-proxy.png'));
    assert.equal(readFileSync(saved.path).subarray(1, 4).toString(), 'PNG');

    // A request for the platform still goes through the proxy.
    const platform = new URL(platformBase);
    assert.doesNotMatch(platform.hostname, LOOPBACK, 'this test needs a build whose platform is not on this machine');
    assert.equal(platform.protocol, 'https:', 'this test needs a build whose platform is reached by https');
    const tunnel = `CONNECT ${platform.hostname}:${platform.port || 443} HTTP/1.1`;
    await shell.page(`fetch('${platformBase}/billing/balance').catch(() => null); 0`);
    await waitFor(() => proxy.lines().includes(tunnel), {
      what: 'the platform request at the proxy',
      describe: () => `proxy saw: ${JSON.stringify(proxy.lines())}\n${shell.describe()}`,
    });

    assert.deepEqual(proxy.lines().filter((line) => LOOPBACK.test(line)), [], 'the proxy was handed nothing for this machine');
    const asked = shell.readEngineRecord().requests.map((r) => r.url.split('?')[0]);
    for (const path of ['/local/jobs/job_proxy', '/local/projects/prj_proxy/artifacts/fig_proxy', '/local/projects/prj_proxy/artifacts/tab_proxy'])
      assert.ok(asked.includes(path), `the engine was asked for ${path}: ${JSON.stringify(asked)}`);
  });
}

// An institution's proxy that asks for a login gets the one its address in the
// proxy variables names, and what the page asks of the platform still goes to
// the platform, not to the proxy's own address.
test('a proxy that asks for a login gets the one its variable names, and tunnels to the platform', { timeout: TEST_TIMEOUT }, async (t) => {
  const proxy = await countingListener(t, { asksLogin: true });
  const named = proxy.url.replace('http://', 'http://us%40er:se%3Acret@');
  const env = Object.fromEntries(['http_proxy', 'https_proxy'].flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, named]));
  const shell = launch(t, { bin: FAULT_BIN, dir: tempDir(t), env: { ...env, no_proxy: '', NO_PROXY: '' } });
  await shell.waitForMainOnly();
  await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
  const { platformBase } = await shell.page('window.__TRENQ__');
  const platform = new URL(platformBase);
  const tunnel = `CONNECT ${platform.hostname}:${platform.port || 443} HTTP/1.1`;
  await shell.page(`fetch('${platformBase}/billing/balance').catch(() => null); 0`);
  const login = /^proxy-authorization: Basic dXNAZXI6c2U6Y3JldA==$/im; // us@er:se:cret
  await waitFor(() => proxy.heads().some((head) => login.test(head)), {
    what: 'the login at the proxy',
    describe: () => `proxy saw: ${JSON.stringify(proxy.heads())}\n${shell.describe()}`,
  });
  // WebKit may open more than one connection; each tunnels to the platform.
  assert.deepEqual([...new Set(proxy.lines())], [tunnel], 'every request tunnels to the platform');
  assert.doesNotMatch(proxy.heads()[0], /proxy-authorization/i, 'the login is given only when the proxy asks');
});

// The engine inherits the user's proxy variables, and where any is set both
// no_proxy and NO_PROXY name this machine, after what the user named in either.
test('the engine is told to reach this machine directly beside each proxy variable', { timeout: TEST_TIMEOUT }, async (t) => {
  const proxy = await countingListener(t);
  const unset = Object.fromEntries(PROXY_VARIABLES.flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, null]));
  const shell = launch(t, { env: { ...unset, http_proxy: proxy.url, HTTPS_PROXY: proxy.url, no_proxy: 'corp.example' } });
  await shell.waitForHealthy();
  const { env } = await shell.engineRecord();
  const proxyEntries = Object.fromEntries(Object.entries(env).filter(([name]) => /_proxy$/i.test(name)));
  assert.deepEqual(proxyEntries, {
    http_proxy: proxy.url,
    HTTPS_PROXY: proxy.url,
    no_proxy: 'corp.example,127.0.0.1,localhost,::1,127.0.0.0/8,[::1]',
    NO_PROXY: 'corp.example,127.0.0.1,localhost,::1,127.0.0.0/8,[::1]',
  });
});

// With all_proxy set, the shell reads no_proxy for it, this machine in
// libproxy's form included, and a start warns about nothing.
test('a start with all_proxy set writes nothing on standard error', { timeout: TEST_TIMEOUT }, async (t) => {
  const proxy = await countingListener(t);
  const unset = Object.fromEntries(PROXY_VARIABLES.flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, null]));
  const shell = launch(t, { env: { ...unset, all_proxy: proxy.url } });
  await shell.waitForHealthy();
  await shell.waitForMainOnly();
  assert.equal(shell.stderr, '', 'nothing on stderr');
});

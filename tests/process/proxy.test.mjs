// Nothing for this machine ever goes through a proxy: with every proxy setting
// naming a listener of the test's, the page still reaches the engine, a figure
// shows in the viewer and a file of the engine is saved, and the listener is
// handed nothing for this machine; the platform is still reached through it.
// The engine is told to reach this machine directly beside the proxy it is
// handed.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { BUILD_DIR, FAULT_BIN, countingListener, launch, loginProxy, privateDisplay, sessionBus, tempDir, tlsServer, waitFor } from './harness.mjs';
import { setInputFocus } from './x11.mjs';

const run = promisify(execFile);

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
async function settled(shell, script, what, window = 'main', timeoutMs = 15_000) {
  const slot = `window.__settled${(shell.settledCalls = (shell.settledCalls ?? 0) + 1)}`;
  await shell.page(`${slot} = null; (${script}).then((v) => { ${slot} = {v}; }, (e) => { ${slot} = {e: String(e)}; }); 0`, 10_000, window);
  const outcome = await shell.waitForPage(slot, (value) => value !== null, what, timeoutMs, window);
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

// ---- a proxy that wants a login, in front of an https platform -------------

const PLATFORM_BASE = /^CORVANTA_PLATFORM_API_BASE:STRING=(.*)$/m.exec(readFileSync(join(BUILD_DIR, 'CMakeCache.txt'), 'utf8'))[1];
const PLATFORM_HOST = new URL(PLATFORM_BASE).hostname;
const PLATFORM_PATH = new URL(PLATFORM_BASE).pathname;
const LOGIN_TITLE = '代理服务器要求登录';
const PACKAGE = randomBytes(300 * 1024);
const PACKAGE_REF = {
  projectId: 'prj_proxy',
  datasetId: 'ds_proxy',
  packageId: 'pkg_proxy',
  sha256: createHash('sha256').update(PACKAGE).digest('hex'),
  size: PACKAGE.length,
  token: 'tok-proxy',
};

// The platform as the sign-in screen and a package download meet it: over
// https, at the build's platform name, which only the proxy resolves.
function answerAsThePlatform(request, response) {
  // The page is of another origin: the platform allows it.
  response.setHeader('access-control-allow-origin', '*');
  if (request.method === 'OPTIONS')
    return response.writeHead(204, { 'access-control-allow-headers': 'authorization, content-type', 'access-control-allow-methods': 'GET, POST' }).end();
  const json = (status, value) => response.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));
  const path = request.url.slice(PLATFORM_PATH.length);
  if (path === '/auth/privacy-consent') return json(200, { policy_hash: 'policy-1', version_label: 'v1' });
  if (path === '/auth/login') return json(200, { token: 'tok-proxy', user: { display_name: '代理用户', email: 'user@example.com' } });
  if (path === '/billing/balance') return json(200, { amount: 100 });
  if (path === `/research/datasets/${PACKAGE_REF.datasetId}/download/content`) {
    const [, from, to] = /^bytes=(\d+)-(\d+)$/.exec(request.headers.range ?? '') ?? [, '0', `${PACKAGE.length - 1}`];
    const end = Math.min(Number(to), PACKAGE.length - 1);
    return response
      .writeHead(206, { 'content-type': 'application/zip', 'content-range': `bytes ${from}-${end}/${PACKAGE.length}` })
      .end(PACKAGE.subarray(Number(from), end + 1));
  }
  return json(404, { detail: { code: 'not_found', message: 'not found' } });
}

// The https platform behind a proxy that takes the login "us:right" only.
async function platformBehindALoginProxy(t) {
  const platform = await tlsServer(t, PLATFORM_HOST, answerAsThePlatform);
  const proxy = await loginProxy(t, { login: 'us:right', tunnelTo: platform.port });
  return { platform, proxy };
}

// The shell on a display of the test's own (the dialog is typed into), whose
// proxy variables name `proxyUrl` and which trusts the platform's certificate.
async function launchThrough(t, proxyUrl, platform, env = {}) {
  const display = await privateDisplay(t);
  const variables = Object.fromEntries(['http_proxy', 'https_proxy'].flatMap((name) => [name, name.toUpperCase()]).map((name) => [name, proxyUrl]));
  const shell = launch(t, {
    bin: FAULT_BIN,
    env: {
      ...variables,
      all_proxy: null,
      ALL_PROXY: null,
      no_proxy: '',
      NO_PROXY: '',
      DISPLAY: display,
      CORVANTA_TEST_TLS_CERT: platform.certificate,
      CORVANTA_TEST_TLS_HOST: PLATFORM_HOST,
      ...env,
    },
  });
  return { shell, display };
}

// The shell's proxy login dialog, once it shows: its X window.
async function loginDialog(shell, what) {
  const isDialog = (w) => w.title === LOGIN_TITLE;
  const windows = await shell.waitForWindows((ws) => ws.some(isDialog), `the proxy login dialog (${what})`, 20_000);
  const dialogs = windows.filter(isDialog);
  assert.equal(dialogs.length, 1, 'one dialog for the proxy');
  return dialogs[0].id;
}

// Types into the dialog as a user does: the focus on it, the user name, Tab,
// the password, Enter; or Escape to cancel it. Waits until it is gone.
async function answerDialog(shell, display, dialog, login) {
  await setInputFocus(dialog, display);
  const xdotool = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  if (login) {
    const [user, password] = login.split(':');
    await xdotool('type', '--delay', '20', user);
    await xdotool('key', 'Tab');
    await xdotool('type', '--delay', '20', password);
    await xdotool('key', 'Return');
  } else {
    await xdotool('key', 'Escape');
  }
  await shell.waitForWindows((windows) => !windows.some((w) => w.id === dialog), 'the dialog to close');
}

// Fills in the sign-in screen and presses 登录 as a user does; signInOutcome
// says what came of it.
async function signIn(shell) {
  await shell.page(`(() => {
    const set = (input, value) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
      input.dispatchEvent(new Event('input', {bubbles: true}));
    };
    set(document.querySelector('input[autocomplete=username]'), 'user@example.com');
    set(document.querySelector('input[type=password]'), 'secret');
    return 0;
  })()`);
  await shell.page(`[...document.querySelectorAll('button')].find((b) => b.textContent === '登录').click(), 0`);
}

// What the sign-in screen shows once a press of 登录 has been dealt with:
// 'signed in', else the failure its banner says, or the note that the press
// only loaded the privacy policy (nothing was sent); null while it is busy.
const SIGN_IN_STATE = `(() => {
  const card = document.querySelector('.signin-card');
  if (!card) return 'signed in';
  if ([...card.querySelectorAll('button')].some((b) => b.textContent === '登录中…')) return null;
  return (card.querySelector('[role=alert]') || card.querySelector('[role=status]') || {}).textContent || null;
})()`;
const POLICY_SHOWN = '隐私协议刚刚载入，尚未登录：请阅读下方的隐私协议，同意则勾选，再点「登录」。';
const BANNER = "(document.querySelector('.signin-card [role=alert]') || {}).textContent || null";
const CONSENT_LINE = "!!document.querySelector('.signin-card input[type=checkbox]')";
const BALANCE_CHIP = "([...document.querySelectorAll('.chip')].find((chip) => chip.textContent.includes('余额')) || {}).textContent || ''";
const refusedBy = (proxy) =>
  `代理服务器 127.0.0.1:${proxy.port} 要求登录，登录已取消：请重试，并在弹出的代理登录框中输入该代理的用户名和密码（proxy_auth_required）`;

const signInOutcome = (shell, what) => shell.waitForPage(SIGN_IN_STATE, (shown) => shown !== null, what, 20_000);

// The sign-in's outcome as signInOutcome gives it, unless the shell asks the
// user for a proxy login first: then 'the proxy login dialog'.
const signInOutcomeUnasked = (shell, what) =>
  waitFor(
    async () => ((await shell.windows()).some((w) => w.title === LOGIN_TITLE) ? 'the proxy login dialog' : shell.page(SIGN_IN_STATE)),
    { timeoutMs: 20_000, intervalMs: 100, what, describe: () => shell.describe() },
  );

const downloadPackage = (shell) => settled(shell, `window.__CORVANTA_INTERNALS__.invoke('package_download', ${JSON.stringify(PACKAGE_REF)})`, 'the package download', 'main', 40_000);

const logins = (proxy) => proxy.asked().filter((a) => a.line === `CONNECT ${PLATFORM_HOST}:443 HTTP/1.1`).map((a) => a.login);

// A proxy refuses the login its variable names for the platform's tunnel: the
// user types the right one into the dialog, and the page signs in and the
// shell's own package download goes through the same proxy with it, the
// refused login never sent again.
test('the login typed for the platform tunnel is the one the package download gives', { timeout: 90_000 }, async (t) => {
  const { platform, proxy } = await platformBehindALoginProxy(t);
  const { shell, display } = await launchThrough(t, `http://us:wrong@127.0.0.1:${proxy.port}`, platform);
  await answerDialog(shell, display, await loginDialog(shell, 'the page asks the platform'), 'us:right');
  await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
  await signIn(shell);
  const outcome = await signInOutcome(shell, 'signing in');
  assert.equal(outcome, 'signed in');

  const downloaded = await downloadPackage(shell);
  assert.equal(downloaded.ok, true, JSON.stringify(downloaded));
  assert.equal(downloaded.sha256, PACKAGE_REF.sha256);
  const given = logins(proxy);
  assert.equal(given.filter((login) => login === 'us:wrong').length, 1, JSON.stringify(given));
  assert.deepEqual([...new Set(given.filter((login) => login !== null && login !== 'us:wrong'))], ['us:right']);
  assert.ok(given.lastIndexOf('us:wrong') < given.indexOf('us:right'), JSON.stringify(given));
});

// With no login in the variables, the shell's own download asks the user in
// the dialog the window shows for the same proxy (one dialog for both): a
// cancel ends the download with the proxy's refusal, naming the proxy, and the
// next download asks again and goes on with the login typed, which the page's
// next request gives in its turn without asking.
test('the package download asks for the proxy login in the dialog the windows share', { timeout: 90_000 }, async (t) => {
  const { platform, proxy } = await platformBehindALoginProxy(t);
  const { shell, display } = await launchThrough(t, `http://127.0.0.1:${proxy.port}`, platform);
  const shown = await loginDialog(shell, 'the page asks the platform');
  await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
  const slot = `window.__download${Date.now()}`;
  await shell.page(`${slot} = null; window.__CORVANTA_INTERNALS__.invoke('package_download', ${JSON.stringify(PACKAGE_REF)}).then((v) => { ${slot} = v; }); 0`);
  // The download's ask joins the dialog already shown; one cancel answers both,
  // once the download waits on it (the test build says so).
  await shell.waitForLine('stderr', `[test] a request of the shell waits on the login dialog of proxy 127.0.0.1:${proxy.port}`, 20_000);
  assert.equal(await loginDialog(shell, 'the download asks too'), shown);
  await answerDialog(shell, display, shown, null);
  const refused = await shell.waitForPage(slot, (value) => value !== null, 'the download to end', 20_000);
  // The page's privacy policy, refused by the same cancel: the sign-in screen says why.
  await shell.waitForPage(BANNER, (shown) => shown === refusedBy(proxy), 'the page to say the proxy refused', 20_000);
  assert.deepEqual(refused, {
    ok: false,
    error: {
      status: 407,
      code: 'proxy_auth_required',
      message: `代理服务器 127.0.0.1:${proxy.port} 要求登录（HTTP 407），未能登录：请重试，并在弹出的代理登录框中输入该代理的用户名和密码`,
    },
  });

  const again = downloadPackage(shell);
  await answerDialog(shell, display, await loginDialog(shell, 'the download tried again'), 'us:right');
  const downloaded = await again;
  assert.equal(downloaded.ok, true, JSON.stringify(downloaded));
  assert.equal(downloaded.sha256, PACKAGE_REF.sha256);

  // Signing in is the page's first request since the cancel: the login typed
  // for the download serves it (the first press loads the privacy policy, the
  // second signs in), and nothing asks the user again.
  await signIn(shell);
  assert.equal(await signInOutcomeUnasked(shell, 'the policy to load with the login typed for the download'), POLICY_SHOWN);
  await signIn(shell);
  assert.equal(await signInOutcomeUnasked(shell, 'signing in with the login typed for the download'), 'signed in');
  assert.deepEqual([...new Set(logins(proxy))], [null, 'us:right']);
});

// With no login in the variables, the user cancels the dialog: the next
// request the user starts (signing in) asks again rather than failing for
// the rest of the session, and while the proxy has no login the sign-in
// screen says that the proxy refused, not that the network is unreachable.
test('a cancelled proxy login is asked for again, and the page says the proxy refused', { timeout: 90_000 }, async (t) => {
  const { platform, proxy } = await platformBehindALoginProxy(t);
  const { shell, display } = await launchThrough(t, `http://127.0.0.1:${proxy.port}`, platform);
  await answerDialog(shell, display, await loginDialog(shell, 'the page asks the platform'), null);
  await shell.waitForPage(BANNER, (shown) => shown === refusedBy(proxy), 'the page to say the proxy refused', 20_000);

  await signIn(shell);
  await answerDialog(shell, display, await loginDialog(shell, 'signing in after a cancel'), null);
  assert.equal(await signInOutcome(shell, 'the sign-in to fail'), refusedBy(proxy));

  // The login typed loads the privacy policy; the next press signs in.
  await signIn(shell);
  await answerDialog(shell, display, await loginDialog(shell, 'signing in again'), 'us:right');
  assert.equal(await signInOutcome(shell, 'the policy to load'), POLICY_SHOWN);
  await signIn(shell);
  assert.equal(await signInOutcomeUnasked(shell, 'signing in'), 'signed in');
  assert.deepEqual([...new Set(logins(proxy))], [null, 'us:right']);
});

// The order a busy machine may give: the login typed after a cancel lets the
// page go on before the held request has been answered, and the tunnel of
// the page's next request, its sign-in (which needs a CORS preflight),
// reaches the proxy without a login first. The page signs in with the login
// typed, and the session keeps it: a later request that needs a preflight
// goes through with it too, and no dialog asks again.
test('a login typed after a cancel serves the page whose next request reaches the proxy before the held one', { timeout: 90_000 }, async (t) => {
  // Each answer closes its tunnel: every request opens one anew.
  const asked = [];
  const platform = await tlsServer(t, PLATFORM_HOST, (request, response) => {
    asked.push(`${request.method} ${request.url.slice(PLATFORM_PATH.length)}`);
    response.setHeader('connection', 'close');
    answerAsThePlatform(request, response);
  });
  // The privacy policy loads before the proxy wants a login: signing in is
  // then the sign-in's request itself.
  const proxy = await loginProxy(t, { login: 'us:right', tunnelTo: platform.port, asksLater: true });
  const { shell, display } = await launchThrough(t, proxy.url, platform, { CORVANTA_TEST_HOLD_PROXY_ANSWERS: '1' });
  await shell.waitForMainOnly();
  await shell.waitForPage(CONSENT_LINE, (shown) => shown, 'the consent line', 20_000);

  // A request of the page meets the proxy's login, and the user cancels it:
  // the shell holds that request.
  proxy.askForLogins();
  await shell.page(`window.__declined = []; window.addEventListener('corvanta:proxy-login-declined', (e) => window.__declined.push(e.detail));
    fetch('${PLATFORM_BASE}/billing/balance').catch(() => null); 0`);
  await answerDialog(shell, display, await loginDialog(shell, 'a request of the page'), null);
  await shell.waitForPage('window.__declined.length', (heard) => heard > 0, 'the page to hear that the login was declined');

  await signIn(shell);
  const dialog = await loginDialog(shell, 'signing in after a cancel');
  const before = logins(proxy).length;
  await answerDialog(shell, display, dialog, 'us:right');
  // The sign-in's tunnel, without a login, is at the proxy; only then is the
  // held request answered (the test build holds it until SIGUSR1).
  await waitFor(() => logins(proxy).slice(before).includes(null), {
    what: "the sign-in's tunnel at the proxy",
    describe: () => `proxy saw: ${JSON.stringify(proxy.asked())}\n${shell.describe()}`,
  });
  process.kill(shell.pid, 'SIGUSR1');
  assert.equal(await signInOutcome(shell, 'signing in'), 'signed in');
  assert.ok(asked.includes('POST /auth/login'), JSON.stringify(asked));

  // A later request that needs a preflight, through a tunnel of its own.
  const tunnels = logins(proxy).length;
  const balance = await settled(
    shell,
    `fetch('${PLATFORM_BASE}/billing/balance', {headers: {authorization: 'Bearer tok-proxy'}}).then((r) => r.json())`,
    'a later request',
    'main',
    20_000,
  );
  assert.deepEqual(balance, { amount: 100 });
  assert.ok(logins(proxy).length > tunnels, 'the later request opened a tunnel of its own');
  assert.deepEqual([...new Set(logins(proxy))], [null, 'us:right']);
  assert.equal((await shell.windows()).filter((w) => w.title === LOGIN_TITLE).length, 0, 'no dialog asks again');
});

// A user signed in at an earlier start (the token stored) starts the app
// behind a proxy that wants a login none of the variables gives: every
// request of the page's start carries the token, and so needs a CORS
// preflight. The dialog asks, the login typed serves the page, and the
// balance loads. The proxy wants the login from the page's second load on:
// the first one stores the token as a sign-in would.
test('a user already signed in starts behind a login proxy: the dialog asks, and the balance loads', { timeout: 90_000 }, async (t) => {
  const received = [];
  const platform = await tlsServer(t, PLATFORM_HOST, (request, response) => {
    received.push(`${request.method} ${request.url.slice(PLATFORM_PATH.length)} ${request.headers.authorization ?? '-'}`);
    answerAsThePlatform(request, response);
  });
  const proxy = await loginProxy(t, { login: 'us:right', tunnelTo: platform.port, asksLater: true });
  const { shell, display } = await launchThrough(t, proxy.url, platform);
  await shell.waitForMainOnly();
  await shell.waitForPage(CONSENT_LINE, (shown) => shown, 'the consent line', 20_000);
  await shell.page(`localStorage.setItem('velde.token', 'tok-stored');
    localStorage.setItem('velde.user', JSON.stringify({display_name: '代理用户', email: 'user@example.com'})); 0`);

  proxy.askForLogins();
  await shell.page('location.reload(), 0');
  await answerDialog(shell, display, await loginDialog(shell, 'the signed-in page asks the platform'), 'us:right');
  const chip = await shell.waitForPage(BALANCE_CHIP, (text) => text.includes('¥100.00'), 'the balance', 20_000);
  assert.equal(chip, '💳 余额 ¥100.00 · —');
  assert.ok(received.includes('GET /billing/balance Bearer tok-stored'), JSON.stringify(received));
  assert.equal(await shell.page("document.body.innerText.includes('network_error')"), false);
  assert.deepEqual([...new Set(logins(proxy))], [null, 'us:right']);
});

// The proxy's password changes while the shell runs: the shell's package
// download meets the refusal of the login typed at the start and the user
// types the new one, once. The web views still hold the old login; the
// proxy's refusal of it is not the new one's: the page's next request goes
// through with the new login, with no second dialog, and so does a later
// download.
test('a changed proxy password is typed once for the page and the downloads', { timeout: 90_000 }, async (t) => {
  // Each answer closes its tunnel: every request opens one anew.
  const platform = await tlsServer(t, PLATFORM_HOST, (request, response) => {
    response.setHeader('connection', 'close');
    answerAsThePlatform(request, response);
  });
  const proxy = await loginProxy(t, { login: 'us:old', tunnelTo: platform.port });
  const { shell, display } = await launchThrough(t, `http://127.0.0.1:${proxy.port}`, platform);
  await answerDialog(shell, display, await loginDialog(shell, 'the page asks the platform'), 'us:old');
  await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
  const balance = `fetch('${PLATFORM_BASE}/billing/balance').then((r) => r.json())`;
  assert.deepEqual(await settled(shell, balance, 'a request with the old login'), { amount: 100 });

  proxy.changeLogin('us:new');
  const downloading = downloadPackage(shell);
  await answerDialog(shell, display, await loginDialog(shell, 'the download meets the new password'), 'us:new');
  assert.equal((await downloading).ok, true);

  // The page's next request: its answer, or a dialog, whichever comes first.
  const slot = `window.__afterChange${Date.now()}`;
  await shell.page(`${slot} = null; ${balance}.then((v) => { ${slot} = v; }, (e) => { ${slot} = String(e); }); 0`);
  const outcome = await waitFor(
    async () => {
      if ((await shell.windows()).some((w) => w.title === LOGIN_TITLE)) return 'a second dialog';
      const answer = await shell.page(slot);
      return answer === null ? undefined : answer;
    },
    { timeoutMs: 20_000, what: "the page's request after the change", describe: () => `proxy saw: ${JSON.stringify(proxy.asked())}\n${shell.describe()}` },
  );
  assert.deepEqual(outcome, { amount: 100 });
  const again = await downloadPackage(shell);
  assert.equal(again.ok, true, JSON.stringify(again));
  const given = logins(proxy);
  assert.equal(given.at(-1), 'us:new', JSON.stringify(given));
  assert.deepEqual([...new Set(given)], [null, 'us:old', 'us:new']);
});

// Put into every page from its first line: the page's long time-outs (a
// minute or more) run on a clock of the test's, and fire only when
// `window.__pageClock.pass()` moves it past them; `armed` lists the delay of
// each one set. `window.__askedFor` notes each corvanta:proxy-login-asked
// event the page hears.
const PAGE_CLOCK = `(() => {
  const real = {set: window.setTimeout.bind(window), clear: window.clearTimeout.bind(window)};
  const held = new Map();
  const armed = [];
  window.setTimeout = (run, ms, ...args) => {
    if (!(ms >= 60000)) return real.set(run, ms, ...args);
    const id = -armed.push(ms);
    held.set(id, () => run(...args));
    return id;
  };
  window.clearTimeout = (id) => (held.delete(id) ? undefined : real.clear(id));
  window.__pageClock = {armed, pass: () => { const due = [...held.values()]; held.clear(); due.forEach((run) => run()); return due.length; }};
  window.__askedFor = [];
  window.addEventListener('corvanta:proxy-login-asked', (event) => window.__askedFor.push(event.detail));
})();`;

// The page hears that the shell asks the user for the login of the proxy its
// request waits on (the window event corvanta:proxy-login-asked, naming the
// proxy), and leaves that request to the shell: a user who types the login
// only after the page's own time-out has passed still gets the privacy
// policy and signs in. The proxy wants a login from the page's second load on,
// and the test moves the page's clock past its time-outs while the dialog asks.
test("a user who types the proxy login after the page's time-out still signs in", { timeout: 90_000 }, async (t) => {
  // The page's own requests, which name its origin (CORS).
  const received = [];
  const platform = await tlsServer(t, PLATFORM_HOST, (request, response) => {
    if (request.headers.origin) received.push(`${request.method} ${request.url.slice(PLATFORM_PATH.length)}`);
    answerAsThePlatform(request, response);
  });
  const proxy = await loginProxy(t, { login: 'us:right', tunnelTo: platform.port, asksLater: true });
  const { shell, display } = await launchThrough(t, proxy.url, platform, { CORVANTA_TEST_PAGE_SCRIPT: PAGE_CLOCK });
  await shell.waitForMainOnly();
  await shell.waitForPage(CONSENT_LINE, (shown) => shown, 'the consent line', 20_000);

  proxy.askForLogins();
  await shell.page('location.reload(), 0');
  const dialog = await loginDialog(shell, 'the page loads the privacy policy');
  const asked = await shell.waitForPage('window.__askedFor', (heard) => heard.length > 0, 'the page to hear that the shell asks for the login', 20_000);
  assert.deepEqual(asked, [{ proxy: `127.0.0.1:${proxy.port}` }]);
  // The request's time-out ran on the test's clock, which passes it now.
  assert.ok((await shell.page('window.__pageClock.armed')).includes(120_000), 'the request was timed by the page');
  await shell.page('window.__pageClock.pass()');

  await answerDialog(shell, display, dialog, 'us:right');
  await shell.waitForPage(CONSENT_LINE, (shown) => shown, 'the consent line once the login is typed', 20_000);
  await signIn(shell);
  assert.equal(await signInOutcome(shell, 'signing in'), 'signed in');
  // The policy once per load of the page, the sign-in once.
  const signingIn = received.filter((request) => / \/auth\//.test(request) && !request.startsWith('OPTIONS '));
  assert.deepEqual(signingIn, ['GET /auth/privacy-consent', 'GET /auth/privacy-consent', 'POST /auth/login']);
  assert.deepEqual([...new Set(logins(proxy).filter((login) => login !== null))], ['us:right']);
});

// Every message the session bus at `address` routes to the desktop's keyring
// (the Secret Service), as dbus-monitor prints them; `mark()` sends a message
// of the test's own through the bus and waits until the monitor has printed
// it, so that whatever the bus routed before it has been printed too.
function keyringMonitor(t, address) {
  const monitor = spawn('dbus-monitor', ['--address', address, "destination='org.freedesktop.secrets'", "member='GetId'"], { stdio: ['ignore', 'pipe', 'pipe'] });
  let printed = '';
  monitor.stdout.setEncoding('utf8').on('data', (text) => (printed += text));
  t.after(() => monitor.kill('SIGTERM'));
  let marks = 0;
  return {
    calls: () => printed.split('\n').filter((line) => /destination=org\.freedesktop\.secrets/.test(line)),
    async mark() {
      marks += 1;
      const before = (printed.match(/member=GetId/g) ?? []).length;
      // Sent again until the monitor prints one: it may still be starting.
      await waitFor(
        async () => {
          await run('dbus-send', [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetId']);
          return (printed.match(/member=GetId/g) ?? []).length > before;
        },
        { what: `the monitor's mark ${marks}`, intervalMs: 200 },
      );
    },
  };
}

// The login typed for the proxy lives in memory only: the keyring on the
// session bus is neither asked for a stored login nor given the typed one,
// also by a request that would use stored logins (credentials included).
test('a proxy login is neither looked up in nor written to the keyring', { timeout: 90_000 }, async (t) => {
  const bus = await sessionBus(t);
  const keyring = keyringMonitor(t, bus);
  await keyring.mark();
  const { platform, proxy } = await platformBehindALoginProxy(t);
  const { shell, display } = await launchThrough(t, `http://127.0.0.1:${proxy.port}`, platform, {
    DBUS_SESSION_BUS_ADDRESS: bus,
    NO_AT_BRIDGE: '1',
  });
  const dialog = await loginDialog(shell, 'the page asks the platform');
  await shell.waitForPage('document.readyState', (state) => state === 'complete', 'the page to load');
  const slot = `window.__withCredentials${Date.now()}`;
  await shell.page(`${slot} = null; fetch('${PLATFORM_BASE}/billing/balance', {credentials: 'include'}).then((r) => { ${slot} = r.status; }, (e) => { ${slot} = String(e); }); 0`);
  await answerDialog(shell, display, dialog, 'us:right');
  await shell.waitForPage(slot, (value) => value !== null, 'the request with credentials to end', 20_000);
  await signIn(shell);
  assert.equal(await signInOutcome(shell, 'signing in'), 'signed in');
  await keyring.mark();
  assert.deepEqual(keyring.calls(), []);
  assert.deepEqual([...new Set(logins(proxy))], [null, 'us:right']);
});

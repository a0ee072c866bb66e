// Opens the real shell for a walk in WebKitGTK: the walk build of the shell
// (CORVANTA_WALK_BUILD_DIR, default build-walk/, whose platform address is a
// loopback one), started with automation accepted against the stand-in engine,
// the stand-in platform on the address the build names, and WebKitWebDriver
// driving the main window. Everything is stopped when the test ends.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort } from '../e2e/serve.mjs';
import { startPlatform } from '../stand-ins/platform/platform.mjs';
import { REPO_DIR, launch, waitFor } from '../process/harness.mjs';
import { Session, WebDriverPage, startDriver } from './webdriver.mjs';

export const WALK_BUILD_DIR = process.env.CORVANTA_WALK_BUILD_DIR || join(REPO_DIR, 'build-walk');

// The platform API base the build was configured with.
function builtPlatformBase(buildDir = WALK_BUILD_DIR) {
  const cache = join(buildDir, 'CMakeCache.txt');
  if (!existsSync(cache) || !existsSync(join(buildDir, 'corvanta'))) {
    throw new Error(`no walk build in ${buildDir}: make it with 'make build-walk'`);
  }
  const base = /^CORVANTA_PLATFORM_API_BASE:\w+=(.*)$/m.exec(readFileSync(cache, 'utf8'))?.[1];
  const loopback = /^http:\/\/127\.0\.0\.1:(\d+)\/api$/.exec(base ?? '');
  if (!loopback) throw new Error(`the build in ${buildDir} talks to ${base}, not to a stand-in on 127.0.0.1`);
  return { base, port: Number(loopback[1]) };
}

async function startPlatformAt(port, scenario) {
  try {
    return await startPlatform({ port, scenario });
  } catch (error) {
    if (error.code !== 'EADDRINUSE') throw error;
    throw new Error(`port ${port}, where the walk build expects its platform, is taken: stop what listens there and run again`);
  }
}

/**
 * A WebDriver session on the main window of `shell`, started with automation
 * accepted and its remote inspector at `inspector`; deleted when the test ends.
 * `env` is the driver's environment.
 */
export async function mainWindowSession(t, shell, inspector, env = process.env) {
  const driver = await startDriver(t, { args: [`--target=${inspector}`], env });
  // The shell hands a session its main window once that is open; until then
  // the driver reports that no session could be created.
  const session = await waitFor(
    () =>
      Session.create(driver).catch((error) => {
        if (error.code === 'session not created') return undefined;
        throw error;
      }),
    { timeoutMs: 20_000, intervalMs: 200, what: 'a WebDriver session on the main window', describe: () => shell.describe() },
  );
  t.after(() => session.delete().catch(() => {}));
  return session;
}

/**
 * Starts the shell with a WebDriver session on its main window. Options:
 * `platform`, the stand-in platform's scenario; `engine`, the stand-in
 * engine's; `env`, more environment for the shell. Returns {page, session,
 * shell, platform, engine, platformOrigin}:
 * `platform` is the stand-in platform (its requests and state), `engine` has
 * `requests()`, what the stand-in engine the shell started has been asked.
 */
export async function openShell(t, { platform: scenario = {}, engine: engineScenario = {}, env = {} } = {}) {
  const built = builtPlatformBase();
  const running = await startPlatformAt(built.port, scenario);
  t.after(() => running.close());

  const inspector = `127.0.0.1:${await freePort()}`;
  const shell = launch(t, {
    bin: join(WALK_BUILD_DIR, 'corvanta'),
    scenario: engineScenario,
    env: {
      // Automation is accepted through WebKit's remote inspector on this address.
      CORVANTA_AUTOMATION: '1',
      WEBKIT_INSPECTOR_SERVER: inspector,
      // The stand-in engine's AI relay and package pulls reach the stand-in platform.
      STANDIN_PLATFORM_URL: running.apiBase,
      ...env,
    },
  });
  const enginePort = await shell.waitForHealthy(20_000);
  const session = await mainWindowSession(t, shell, inspector);

  const engineBase = `http://127.0.0.1:${enginePort}`;
  const engine = {
    port: enginePort,
    requests: async () => (await fetch(`${engineBase}/__requests`)).json(),
  };
  return { page: new WebDriverPage(session), session, shell, platform: running.platform, engine, platformOrigin: new URL(built.base).origin };
}

/**
 * Signs the shell's page in as `user` with `projects` stored, as a page that
 * was used before would be, and loads it again: it shows the home screen.
 */
export async function signInWithProjects(page, user, projects) {
  await page.evaluate(
    ({ token, account, stored }) => {
      localStorage.setItem('velde.token', token);
      localStorage.setItem('velde.user', account);
      localStorage.setItem('velde.projects', stored);
    },
    { token: user.token, account: JSON.stringify(user.user), stored: JSON.stringify(projects) },
  );
  await page.reload();
}

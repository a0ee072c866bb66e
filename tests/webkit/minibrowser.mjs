// MiniBrowser (WebKitGTK's own small browser, the WebKitGTK the shell
// embeds) on a virtual display, driven through WebKitWebDriver with the
// shell's web-view settings: how the benchmarks run a page in WebKitGTK
// without building the shell.
import { existsSync } from 'node:fs';
import { Session, startDriver } from './webdriver.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The shell's web views draw without hardware acceleration unless this asks for it.
export const HARDWARE_ACCELERATION = ['1', 'true', 'yes'].includes(process.env.CORVANTA_HARDWARE_ACCELERATION ?? '');

/** Whether MiniBrowser and WebKitWebDriver are installed. */
export const miniBrowserInstalled = () => existsSync(MINIBROWSER) && existsSync('/usr/bin/WebKitWebDriver');

/**
 * Opens MiniBrowser with the shell's script-engine setting and drawing mode,
 * `env` added to its environment. Answers the session, `run(fn, arg)` (the
 * awaited value of `fn(arg)` in the page, given `scriptTimeoutMs`),
 * `goto(address)` and `close()`.
 */
export async function openMiniBrowser({ env = {}, scriptTimeoutMs = 120_000 } = {}) {
  const cleanups = [];
  const close = async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  };
  try {
    const url = await startDriver(
      { after: (cleanup) => cleanups.push(cleanup) },
      {
        display: true,
        env: {
          ...process.env,
          JSC_thresholdForJITAfterWarmUp: '5000',
          ...(HARDWARE_ACCELERATION ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }),
          ...env,
        },
      },
    );
    const session = await Session.create(url, { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } });
    cleanups.push(() => session.delete().catch(() => {}));
    await session.call('POST', '/window/rect', { width: 1280, height: 820 });
    await session.call('POST', '/timeouts', { script: scriptTimeoutMs });
    const run = async (fn, arg) => {
      const value = await session.call('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1]; Promise.resolve((${fn})(arguments[0])).then(done, (error) => done({ failed: String(error) }));`,
        args: [arg ?? null],
      });
      if (value?.failed) throw new Error(value.failed);
      return value;
    };
    return { session, run, goto: (address) => session.call('POST', '/url', { url: address }), close };
  } catch (error) {
    await close();
    throw error;
  }
}

// The walk of the chain on the paid path in the engine users run: the real
// shell, its main window driven through WebKitWebDriver, against the
// stand-in platform (the development scenario) and the stand-in engine that
// the shell starts itself. The steps and checks are those of the Chromium walk.
import { test } from 'node:test';
import { devScenario } from '../e2e/pages.mjs';
import { walkPaidChain } from '../e2e/paid-walk.mjs';
import { openShell } from './shell.mjs';

test('in the shell, a question becomes a report through every card on the paid path', async (t) => {
  const walk = await openShell(t, { platform: devScenario() });
  await walkPaidChain({ ...walk, picture: 'chain-report-webkit' });
}, { timeout: 300_000 });

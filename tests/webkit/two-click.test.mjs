// A committing button in the engine users run, clicked as a person clicks it
// (pressed, held, released) while its card redraws. WebKitGTK drops a click
// whose pressed node is replaced before the release (Chromium still delivers
// it to the button), so a button that a redraw builds anew would ignore
// clicks here only: the redraws must leave the armed button's nodes in place.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WALKER_EMAIL } from '../e2e/paid-walk.mjs';
import { AI_WAIT, devScenario, startEntry, storedProjectWhen } from '../e2e/pages.mjs';
import { signInAndCreate } from '../e2e/walk.mjs';
import { openShell } from './shell.mjs';

// How long a person holds the button down.
const HOLD_MS = 120;

test('in the shell, the armed default-draft button of C01 takes a held second click while the card redraws', async (t) => {
  const { page } = await openShell(t, { platform: devScenario() });
  await signInAndCreate(page, WALKER_EMAIL);
  await startEntry(page, '开始澄清');
  await page.locator('.qa').first().waitFor(AI_WAIT);
  // While the pointer is down, the card redraws twice: its billing box is
  // unticked and ticked again by the page itself.
  await page.evaluate(() => {
    const box = document.querySelector('.dfoot .ck input');
    document.addEventListener('mousedown', () => {
      setTimeout(() => box.click(), 10);
      setTimeout(() => box.click(), 40);
    }, true);
  });

  await page.getByRole('button', { name: '按 AI 默认假设' }).click({ delay: HOLD_MS });
  await page.getByRole('button', { name: '再点一次 · 采纳草案' }).click({ delay: HOLD_MS });

  const confirmed = await storedProjectWhen(page, (project) => project.cards[0].status === 'confirmed');
  assert.deepEqual(confirmed.decisions.map((d) => d.cardType), ['clarify_qa']);
  assert.equal(await page.evaluate(() => document.querySelector('.dfoot .ck input')?.checked ?? null), null, 'the card has closed');
}, { timeout: 120_000 });

// Runs axe-core (a development package of the web interface) in a page and
// returns what it found against the WCAG 2.1 A and AA rules. The source is
// evaluated through the browser's debugging protocol, which no content
// security policy of the page can refuse, rather than added as a script
// element, which a policy without 'unsafe-inline' would block.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { WEB_DIR } from './build.mjs';

const AXE_SOURCE = readFileSync(createRequire(join(WEB_DIR, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');

const WCAG_21_A_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

/**
 * The violations of the WCAG 2.1 A/AA rules on the page as it is now, each as
 * {id, impact, help, nodes: [{target, html, summary, data}]} (`data` holds a
 * check's figures, such as the colours of a contrast finding).
 */
export async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (tags) => {
    const { violations } = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags },
      resultTypes: ['violations'],
    });
    return violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => ({
        target: n.target.join(' '),
        html: n.html,
        summary: n.failureSummary,
        data: [...n.any, ...n.all, ...n.none].map((check) => check.data).find((data) => data && typeof data === 'object') ?? null,
      })),
    }));
  }, WCAG_21_A_AA);
}

// Text from outside the interface lands on every screen: the user's project
// names and questions, the platform's plans, catalogue, file names and
// errors, the engine's column names and errors, the AI's answers. Each such
// field holds a word of 2,000 characters without a space (a pasted address
// does this at a few hundred), at the main window's default size with its
// scrollbars: the long word wraps or ends in an ellipsis, the page never
// scrolls sideways, nothing is cut off at a side, and the screen's main
// button is in view and takes a click.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EXTRACT_COLUMNS } from '../stand-ins/survey-extract.mjs';
import { STORED_USER, openHome, useBrowser, screenshot } from './harness.mjs';
import {
  AT,
  JOB_WAIT,
  cardHeading,
  engineWithDataset,
  message,
  openStoredProject,
  primaryButton,
  seededCard,
  seededProject,
  startEntry,
  surveyContext,
} from './pages.mjs';

// Pages open at the main window's default size, 1280 × 820 (./harness.mjs).
useBrowser({ scrollbars: true });

const LONG = Array.from({ length: 2000 }, (_, i) => 'abcdefghijklmnopqrstuvwxyz0123456789'[i % 36]).join('');

// Boxes that scroll their content sideways by design: the stepper, tables
// (data may be wider than a card) and code blocks (lines of code keep their
// breaks).
const SIDEWAYS_SCROLLERS = ['stepper', 'tblwrap', 'md-pre', 'md-tablewrap'];

/**
 * How the page stands: how far the page itself scrolls sideways; the boxes
 * that cut their content off at a side or scroll it sideways (but for those
 * above, fields, and texts that end in an ellipsis); the elements wider than
 * the window (but for the text inside an ellipsis); the texts pressed into a
 * column of a few letters a line by a long word beside them (a table shares
 * its width among its columns as the engine decides); and the buttons and
 * table rows that a long name makes taller than half the window.
 */
function layoutOf(page) {
  return page.evaluate((scrollers) => {
    const name = (element) => `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}`;
    const endsInEllipsis = (element) => getComputedStyle(element).textOverflow === 'ellipsis';
    const insideEllipsis = (element) => {
      for (let box = element; box !== null; box = box.parentElement) if (endsInEllipsis(box)) return true;
      return false;
    };
    const cut = [];
    const wider = [];
    for (const element of document.body.querySelectorAll('*')) {
      if (element.getBoundingClientRect().width > window.innerWidth && !insideEllipsis(element)) wider.push(name(element));
      const style = getComputedStyle(element);
      if (style.overflowX === 'visible' || style.textOverflow === 'ellipsis' || style.clipPath !== 'none') continue;
      if (['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName) || scrollers.some((c) => element.classList.contains(c))) continue;
      if (element.scrollWidth > element.clientWidth + 1) cut.push(name(element));
    }
    const squeezed = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const length = node.textContent.trim().length;
      if (length < 2 || node.parentElement.closest('td, th') !== null) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top))).size;
      if (lines > 1 && length / lines < 4) squeezed.push(`${name(node.parentElement.parentElement)} > ${name(node.parentElement)} ${node.textContent.slice(0, 20)}`);
    }
    // A button or a row of a data table taller than half the window: a name that never ends.
    const tall = [...document.querySelectorAll('button, [role="button"], [role="tab"], .tblwrap tr')]
      .filter((element) => element.getBoundingClientRect().height > window.innerHeight / 2)
      .map(name);
    const root = document.documentElement;
    return {
      pageScrolls: root.scrollWidth - root.clientWidth,
      cut: [...new Set(cut)],
      wider: [...new Set(wider)],
      squeezed: [...new Set(squeezed)],
      tall: [...new Set(tall)],
    };
  }, SIDEWAYS_SCROLLERS);
}

/**
 * The texts holding `word` that the page cuts short (an ellipsis at their
 * end, or after their last clamped line), each once the pointer is on it:
 * its tooltip, which must hold the whole word.
 */
async function tooltipsOfCutTexts(page, word) {
  const count = await page.evaluate((start) => {
    const cut = [...document.body.querySelectorAll('*')].filter((element) => {
      if (!element.textContent.includes(start)) return false;
      const style = getComputedStyle(element);
      const clamped = style.webkitLineClamp !== 'none' && element.scrollHeight > element.clientHeight + 1;
      return (style.textOverflow === 'ellipsis' && element.scrollWidth > element.clientWidth + 1) || clamped;
    });
    cut.forEach((element, index) => element.setAttribute('data-cut', String(index)));
    return cut.length;
  }, word.slice(0, 40));
  const titles = [];
  for (let index = 0; index < count; index += 1) {
    const element = page.locator(`[data-cut="${index}"]`);
    await element.hover();
    titles.push(await element.getAttribute('title'));
  }
  return titles;
}

/** Whether the button, scrolled into view, lies inside the window and is what a click at its centre reaches. */
async function reachable(button) {
  await button.scrollIntoViewIfNeeded();
  return button.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const inside = box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return inside && hit !== null && element.contains(hit);
  });
}

// ---------------------------------------------------------------- where outside text lands

const CLARIFIED = { seq: 1, at: AT, cardType: 'clarify_qa', stage: 'intake', source: 'ai', choice: {}, rationale: '澄清结论', chargedCny: null };
const DATASET = 'ds_long_1';

const newButton = (page) => page.getByRole('button', { name: '＋ 新建项目' });
const openButton = (page) => page.locator('.proj-card').getByRole('button', { name: '打开' });
const firstEntry = (page) => page.locator('.entry').first();

async function home(t, { project = seededProject(), ...options }) {
  const { page } = await openHome(t, { storage: { 'velde.projects': [project] }, ...options });
  return page;
}

async function workspace(t, project, options = {}) {
  const { page } = await openStoredProject(t, project, options);
  return page;
}

/** A project whose live card is `card`, once the card shows (or the card it leads to, titled `shows`). */
async function liveCard(t, card, { stage = card.stage, cards = [], shows = card.title, ...options } = {}) {
  const page = await workspace(t, seededProject({ stage, decisions: [CLARIFIED], cards: [...cards, seededCard(card)] }), options);
  await cardHeading(page).filter({ hasText: shows }).waitFor({ timeout: 20_000 });
  return page;
}

const clarifyData = (text) => ({
  round: 0,
  questions: [
    { qid: 'q1', text, kind: 'single', options: [text, '队列'], why: text },
    { qid: 'q2', text: '纳入哪些人群？', kind: 'multi', options: ['成人', text], why: '' },
  ],
  intent: { research_question: text, population: text, exposure: '腰围', outcome: '冠心病', design: '' },
});

const deliveryCard = (packageId) =>
  ({
    id: 'card_c04', kind: 'download_location', stage: 'dataset_quoted', title: 'C04 交付包下载',
    data: { dataset_id: DATASET, database_id: 'nhanes', template_id: 'nhanes.demo_core', template_ids: ['nhanes.demo_core'], templates: [], selection: null, delivery_mode: 'rows', reused: false, package_id: packageId, expires_at: null, summary: '等待交付' },
  });
const delivered = (result) => ({ delivery: { datasets: { [DATASET]: { polls: [{ status: 'succeeded', delivery_status: 'delivered', progress: 1, result }] } } } });

const importResult = (text) => ({
  dataset_id: 'ds_raw_long', package_id: text, database_id: 'nhanes',
  checks: [{ name: 'schema_match', status: 'warn', detail: text }],
  profile_summary: { n_rows: 10, n_cols: 2, columns: [{ name: text, dtype: 'float64', n_missing: 1, n_unique: 9, range_flags: [text] }, { name: 'seqn', dtype: 'int64', n_missing: 0, n_unique: 10 }] },
  shape: 'wide', leakage_flags: [text], upstream_transforms: [{ label: text, detail: text, source: 'platform' }], survey_design: null, disclosures: [text],
});
const importCard = (data) => ({ id: 'card_c05', kind: 'import_check', stage: 'dataset_ready', title: 'C05 导入校验', data: { dataset_id: DATASET, platform_dataset_id: DATASET, package_sha256: '', size_bytes: 10, ...data } });

// A run card following one run of the engine, whose family and model are named `text`, that ends after `steps` polls.
const runCard = () => ({
  id: 'card_c10', kind: 'run_progress', stage: 'methods_confirmed', blocking: false, allowChat: true, title: 'C10 运行进度',
  data: { ...surveyContext('ds_imp'), ai_mode: 'rules', run_ids: ['run_long'], parent_card_id: 'card_c09', seed: 7, mode: 'propose', extends_card_id: null, finalized: false, summary: '1 个运行进行中' },
});
const runsNamed = (text, steps) => ({ analysis: { seed: { runs: [{ run_id: 'run_long', family: text, job_type: 'regression', model_id: text, status: 'queued' }] }, stepsPerRun: steps } });

// The survey extract's columns and one more whose name is `text`, with missing values.
const columnsWith = (text) => [...EXTRACT_COLUMNS, { name: text, dtype: 'float64', n_missing: 40, n_unique: 900, is_target_candidate: false, role: 'feature' }];
const preparedDataset = (text, datasetId, kind) => engineWithDataset({ dataset_id: datasetId, kind, columns: columnsWith(text) });

/**
 * Each field and where it shows: `open(t, text)` shows a screen with the text
 * in that field and answers the page and its main button.
 */
const FIELDS = [
  {
    field: "the project's name on the home screen",
    open: async (t, text) => {
      const page = await home(t, { project: seededProject({ name: text }) });
      return { page, main: openButton(page) };
    },
  },
  {
    field: "the project's question on the home screen",
    open: async (t, text) => {
      const page = await home(t, { project: seededProject({ question: text }) });
      return { page, main: openButton(page) };
    },
  },
  {
    field: 'the plan from the platform on the home screen',
    open: async (t, text) => {
      const page = await home(t, { platform: { balance: { amount: 88, currency: 'CNY', plan: text } } });
      await page.locator('.tb-right .chip', { hasText: '💳 余额 ¥88.00' }).waitFor();
      return { page, main: newButton(page) };
    },
  },
  {
    field: "the user's name from the platform on the home screen",
    open: async (t, text) => {
      const page = await home(t, { user: { ...STORED_USER, user: { ...STORED_USER.user, display_name: text } } });
      return { page, main: newButton(page) };
    },
  },
  {
    field: "the project's name in the workspace",
    open: async (t, text) => {
      const page = await workspace(t, seededProject({ name: text }));
      return { page, main: firstEntry(page) };
    },
  },
  {
    field: "the user's question in the chat",
    open: async (t, text) => {
      const page = await workspace(t, seededProject({ question: text, messages: [message(1, 'user', text)] }));
      return { page, main: firstEntry(page) };
    },
  },
  {
    field: "an AI answer in the chat (Markdown: paragraph, bold, code, link, list, table)",
    open: async (t, text) => {
      const answer = `${text}\n\n**${text}** \`${text}\` [${text}](https://example.org/${text})\n\n- ${text}\n\n| 列 | 说明 |\n|---|---|\n| ${text} | ${text} |`;
      const page = await workspace(t, seededProject({ messages: [message(1, 'user', '问题'), message(2, 'assistant', answer)] }));
      return { page, main: firstEntry(page) };
    },
  },
  {
    field: "the AI's clarification questions, options and draft (C01)",
    open: async (t, text) => {
      const page = await liveCard(t, { id: 'card_c01', kind: 'clarify_qa', stage: 'intake', title: 'C01 澄清问答', data: clarifyData(text) }, { stage: 'intake' });
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "a catalogue database's name, version, variables and domains (C02)",
    open: async (t, text) => {
      const entry = {
        database_id: 'nhanes', display_name: text, version: text, availability: { status: 'available', reason: text }, entitlement: 'open',
        blocked_reasons: [text], table_count: 4, variables: [{ variable_id: text }], data_domains: [text],
      };
      const page = await workspace(t, seededProject({ stage: 'routed', decisions: [CLARIFIED] }), { platform: { research: { databases: { databases: [entry] } } } });
      await startEntry(page, '选数据库');
      await page.getByTestId('candidate-nhanes').waitFor();
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "a catalogue template's id, description and unit (C03)",
    open: async (t, text) => {
      const template = { template_id: text, description: text, unit: text, delivery_mode: 'rows', availability: 'ready', fetch_mode: text, params_schema: {}, limits: { [text]: text } };
      const catalogue = { database_id: 'nhanes', tier: 'open', entitlement_status: 'ready', template_registry_version: text, templates: [template] };
      const page = await liveCard(t, { id: 'card_c03', kind: 'dataset_spec', stage: 'routed', status: 'generating', title: 'C03 数据集规格', data: { database_id: 'nhanes', summary: '载入' } }, {
        platform: { research: { templates: { nhanes: catalogue } } },
      });
      await page.locator('.dbody').getByText(`unit=${text}`).waitFor();
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "the platform's error loading the templates (C03)",
    open: async (t, text) => {
      const failure = { status: 503, body: { detail: { code: 'tpl_down', message: text } } };
      const page = await liveCard(t, { id: 'card_c03', kind: 'dataset_spec', stage: 'routed', status: 'generating', title: 'C03 数据集规格', data: { database_id: 'nhanes', summary: '载入' } }, {
        platform: { research: { templateFailures: { nhanes: failure } } },
      });
      await page.locator('.dbody .errbox').waitFor();
      await page.locator('.toast.err').waitFor();
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "the package's id and file names from the platform (C04)",
    open: async (t, text) => {
      const page = await liveCard(t, deliveryCard(text), { platform: delivered({ package_id: text, files: [{ name: text, size_bytes: 2048 }, text] }) });
      await page.getByTestId('delivery-ready').waitFor(JOB_WAIT);
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "the platform's error handing out the package (C04)",
    open: async (t, text) => {
      const failure = { status: 500, body: { detail: { code: 'delivery_broken', message: text } } };
      const page = await liveCard(t, deliveryCard(null), { platform: { ...delivered(null), routes: { [`GET /research/datasets/${DATASET}/download`]: failure } } });
      await page.locator('.dbody .errbox').waitFor(JOB_WAIT);
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "the engine's error importing the package (C05)",
    open: async (t, text) => {
      const page = await liveCard(t, importCard({}), { engine: { delivery: { pull: { error: { code: 'download_failed', message: text } } } } });
      await primaryButton(page).click();
      await page.locator('.dbody .errbox').waitFor(JOB_WAIT);
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "the engine's column names, checks, flags and the package's transforms and disclosures (C05)",
    open: async (t, text) => {
      const page = await liveCard(t, importCard({ import_result: importResult(text), import_job_id: 'job_1' }));
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "a column name in the cleaning rules (C06)",
    open: async (t, text) => {
      const rule = { rule_id: 'CL02', action: 'drop_duplicates', columns: [text, 'seqn'], params: { [text]: text }, affected_rows_est: 6, affected_pct: 0.12, rationale: text, default_on: true, enabled: true, risk: 'low' };
      const data = { ...surveyContext(DATASET), rules: [rule], detected: true, delta_est: { [text]: 3 }, upstream_transforms: [{ label: text, detail: text }] };
      const page = await liveCard(t, { id: 'card_c06', kind: 'cleaning_plan', stage: 'imported', title: 'C06 清洗方案', data }, { engine: preparedDataset(text, DATASET, 'raw') });
      await page.locator('[data-rule="CL02"]').waitFor();
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: 'a column name among the missing values (C07)',
    open: async (t, text) => {
      const page = await liveCard(t, { id: 'card_c07', kind: 'imputation_choice', stage: 'cleaned', status: 'generating', title: 'C07 插补选择', data: surveyContext(DATASET) }, {
        engine: preparedDataset(text, DATASET, 'clean'),
      });
      await page.getByTestId('missing-entry').filter({ hasText: text }).waitFor(JOB_WAIT);
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: 'a column name in the description: Table 1 and the figures (C08)',
    open: async (t, text) => {
      const card = { id: 'card_c08', kind: 'describe', stage: 'imputed', status: 'generating', blocking: false, allowChat: true, title: 'C08 描述统计全景', data: surveyContext(DATASET) };
      const page = await liveCard(t, card, { engine: preparedDataset(text, DATASET, 'imputed') });
      await page.getByTestId('table1').filter({ hasText: text }).waitFor(JOB_WAIT);
      return { page, main: primaryButton(page) };
    },
  },
  {
    field: "a model's and its family's names from the engine, while the run goes on (C10)",
    open: async (t, text) => {
      const page = await liveCard(t, runCard(), { engine: runsNamed(text, 1_000) });
      await page.locator('tr[data-run="run_long"]').getByRole('button', { name: '取消' }).waitFor();
      return { page, main: page.locator('.dfoot').getByRole('button', { name: '取消全部' }) };
    },
  },
  {
    field: "a model's and its family's names from the engine, once the run has ended (C11)",
    open: async (t, text) => {
      const page = await liveCard(t, runCard(), { engine: runsNamed(text, 1), shows: 'C11 结果图表' });
      await page.getByRole('tab').first().waitFor();
      return { page, main: primaryButton(page) };
    },
  },
];

for (const [index, { field, open }] of FIELDS.entries()) {
  test(`a word of 2,000 characters in ${field}`, async (t) => {
    const { page, main } = await open(t, LONG);
    await screenshot(page, `long-${index}`);
    assert.deepEqual(await layoutOf(page), { pageScrolls: 0, cut: [], wider: [], squeezed: [], tall: [] });
    assert.equal(await reachable(main.first()), true, 'the main button in view');
    const tips = await tooltipsOfCutTexts(page, LONG);
    for (const title of tips) assert.ok(title?.includes(LONG), `a cut text shows the whole word in its tooltip: ${title?.slice(0, 60)}`);
  });
}

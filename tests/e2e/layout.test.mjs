// The cards at the main window's default size, 1280 × 820 with the chat
// open, laid out as WebKitGTK lays them out: scrollbars take their room, and
// Latin text may come in a wider face than Chromium's. Every control of the
// live card is in view without scrolling sideways, and a card that opens
// shows its head rather than the scroll position of the card before.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBrowser, waitFor } from './harness.mjs';
import {
  cardHeading,
  AI_WAIT,
  chatToggle,
  devScenario,
  engineWithDataset,
  openExampleProject,
  openStoredProject,
  seededCard,
  seededProject,
  startEntry,
  surveyContext,
} from './pages.mjs';

useBrowser({ scrollbars: true });

const DEFAULT_SIZE = { width: 1280, height: 820 };

// The faces the stylesheet's font stack ends in on Debian: Chromium under a
// Chinese locale draws Latin text in Noto Sans CJK SC, WebKitGTK in the wider
// DejaVu Sans.
const FACES = [
  { name: "Chromium's face", css: null },
  { name: "WebKitGTK's face", css: ':root { --font: "DejaVu Sans", "Noto Sans CJK SC", sans-serif; --font-mono: "DejaVu Sans Mono", monospace; }' },
];

function withFace(face) {
  if (face.css === null) return undefined;
  return {
    content: `document.addEventListener('DOMContentLoaded', () => {
      const style = document.createElement('style');
      style.textContent = ${JSON.stringify(face.css)};
      document.head.append(style);
    });`,
  };
}

async function openAtDefaultSize(t, project, engine, face) {
  const app = await openStoredProject(t, project, { engine, viewport: DEFAULT_SIZE, init: withFace(face) });
  assert.equal(await chatToggle(app.page).getAttribute('aria-pressed'), 'true', 'the chat is open at this size');
  return app;
}

/**
 * Where the live card stands: whether its head is in the stage's view; its
 * controls that a box around them cuts off at the side (each as its text and
 * the cutting box's classes); and what pokes into the padding of the card's
 * body at its end (each as its classes). WebKitGTK scrolls a box sideways when a
 * child reaches into its end padding, where Chromium does not, so the body
 * would show a sideways scrollbar in the shell only.
 */
function cardLayout(page) {
  return page.locator('.dcard').evaluate((card) => {
    const stage = document.querySelector('.stage-body').getBoundingClientRect();
    const head = card.querySelector('.dhead').getBoundingClientRect();
    const clipped = [];
    for (const control of card.querySelectorAll('button, select, input, a[href], [role="tab"]')) {
      const box = control.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      for (let box_ = control.parentElement; box_ !== null && box_ !== document.body; box_ = box_.parentElement) {
        if (getComputedStyle(box_).overflowX === 'visible') continue;
        const left = box_.getBoundingClientRect().left + box_.clientLeft;
        if (box.left < left - 0.5 || box.right > left + box_.clientWidth + 0.5) {
          clipped.push(`${control.textContent.trim() || control.getAttribute('aria-label') || control.tagName} in .${box_.className}`);
          break;
        }
      }
    }
    const body = card.querySelector('.dbody');
    const end = body.getBoundingClientRect().left + body.clientLeft + body.clientWidth - parseFloat(getComputedStyle(body).paddingRight);
    const scrollsOnItsOwn = (element) => {
      for (let box_ = element.parentElement; box_ !== body; box_ = box_.parentElement) {
        if (getComputedStyle(box_).overflowX !== 'visible') return true;
      }
      return false;
    };
    const pokesOut = [];
    for (const element of body.querySelectorAll('*')) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.right <= end + 0.5 || scrollsOnItsOwn(element)) continue;
      pokesOut.push(`.${element.className}`);
    }
    return { headInView: head.top >= stage.top - 0.5, clipped, pokesOut: [...new Set(pokesOut)] };
  });
}

const RUN_CONTEXT = { dataset_id: 'ds_imp', raw_dataset_id: 'ds_raw', survey_design: null, ai_mode: 'rules', database_id: 'nhanes', supplemented_dataset_id: null };
const RUNS = [
  { run_id: 'run_glm', family: 'glm_survey', job_type: 'regression', model_id: 'svy_logit', status: 'queued' },
  { run_id: 'run_rf', family: 'ml_supervised', job_type: 'ml', model_id: 'random_forest', status: 'queued' },
];
// The cards a project has closed by the time its runs start, as the stage's
// timeline lists them under the live card.
const CLOSED_BEFORE_RUNS = [
  ['clarify_qa', 'intake', 'C01 选题澄清'],
  ['db_candidates', 'intake', 'C02 选库'],
  ['dataset_spec', 'routed', 'C03 数据集规格与报价'],
  ['download_location', 'dataset_quoted', 'C04 下载位置'],
  ['import_check', 'dataset_ready', 'C05 导入检查'],
  ['cleaning_plan', 'imported', 'C06 清洗方案'],
  ['imputation_choice', 'cleaned', 'C07 插补选择'],
  ['describe', 'imputed', 'C08 描述统计全景'],
  ['method_select', 'described', 'C09 分析方法选择'],
].map(([kind, stage, title], index) => seededCard({ id: `card_done${index}`, kind, stage, title, status: 'confirmed', data: { summary: '已确认' } }));

const runProject = () =>
  seededProject({
    stage: 'methods_confirmed',
    cards: [
      ...CLOSED_BEFORE_RUNS,
      seededCard({
        id: 'card_c10', kind: 'run_progress', stage: 'methods_confirmed', title: 'C10 运行进度', blocking: false, allowChat: true,
        data: { ...RUN_CONTEXT, run_ids: RUNS.map((r) => r.run_id), parent_card_id: 'card_c09', seed: 7, mode: 'propose', extends_card_id: null, finalized: false, summary: '2 个运行进行中' },
      }),
    ],
  });

const imputationProject = () =>
  seededProject({
    stage: 'cleaned',
    cards: [seededCard({ id: 'card_imp00001', kind: 'imputation_choice', stage: 'cleaned', status: 'generating', title: 'C07 插补选择', data: surveyContext('ds_clean_e2e') })],
  });

for (const face of FACES) {
  test(`C07 at the default size in ${face.name}: each column's own method stays beside its name`, async (t) => {
    const { page } = await openAtDefaultSize(t, imputationProject(), engineWithDataset({ dataset_id: 'ds_clean_e2e', kind: 'clean' }), face);
    await page.getByLabel('smoker 的插补方法').waitFor();
    const rows = await page.getByTestId('missing-entry').evaluateAll((entries) =>
      entries.map((entry) => {
        const name = entry.querySelector('b').getBoundingClientRect();
        const select = entry.querySelector('select').getBoundingClientRect();
        return [entry.querySelector('b').textContent, select.top < name.bottom && select.bottom > name.top];
      }),
    );
    // Highest rate first: waist_cm 87, smoker 50 (its refusal codes cleared), bmi 44 missing of 5,114.
    assert.deepEqual(rows, [['waist_cm', true], ['smoker', true], ['bmi', true]]);
    assert.deepEqual(await cardLayout(page), { headInView: true, clipped: [], pokesOut: [] });
  });

  test(`C10 and C11 at the default size in ${face.name}: the run buttons in view, and C11 opens at its head`, async (t) => {
    const { page } = await openAtDefaultSize(t, runProject(), { analysis: { seed: { runs: RUNS }, stepsPerRun: 3 } }, face);
    const row = page.locator('tr[data-run="run_rf"]');
    await row.getByRole('button', { name: '日志' }).waitFor();
    assert.equal(await row.getByRole('button', { name: '取消' }).count(), 1);
    assert.deepEqual(await cardLayout(page), { headInView: true, clipped: [], pokesOut: [] });

    // The user reads on, past the card's foot, while the runs end.
    const scrolled = await page.locator('.stage-body').evaluate((body) => {
      body.scrollTop = body.scrollHeight;
      return body.scrollTop;
    });
    assert.ok(scrolled > 0, 'the stage scrolls at this size');
    await cardHeading(page).filter({ hasText: 'C11 结果图表' }).waitFor({ timeout: 20_000 });
    await page.getByRole('tab', { name: /glm_survey · svy_logit/ }).waitFor();
    assert.deepEqual(await cardLayout(page), { headInView: true, clipped: [], pokesOut: [] });
  }, { timeout: 60_000 });
}

test('the window itself never scrolls: a long card read to its foot with the wheel leaves the title bar and the stepper in place', async (t) => {
  const { page } = await openExampleProject(t, { platform: devScenario(), viewport: DEFAULT_SIZE });
  await startEntry(page, '开始澄清');
  // The first round's four questions and its draft make the card taller than the stage.
  await page.locator('.qa').first().waitFor(AI_WAIT);
  const stage = page.locator('.stage-body');
  const box = await stage.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let turn = 0; turn < 12; turn += 1) await page.mouse.wheel(0, 400);
  await waitFor(() => stage.evaluate((body) => body.scrollTop + body.clientHeight >= body.scrollHeight - 1), { what: "the stage read to the card's foot" });
  assert.deepEqual(
    await page.evaluate(() => ({ scrollY: window.scrollY, overflow: document.documentElement.scrollHeight - window.innerHeight })),
    { scrollY: 0, overflow: 0 },
  );
  assert.equal(Math.round((await page.locator('.titlebar').boundingBox()).y), 0);
});

test('the notice of a page loaded again after a crash hides nothing of the title bar, on the home screen and in the workspace', async (t) => {
  const { page } = await openExampleProject(t, {
    platform: devScenario(),
    viewport: DEFAULT_SIZE,
    init: () => {
      window.__CORVANTA_PAGE_RELOADED__ = { reason: 'crashed' };
    },
  });
  const notice = page.getByRole('alert').filter({ hasText: '页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。' });
  await notice.waitFor();
  // Each control of the title bar is what a click at its centre reaches, and the window itself does not scroll.
  const titleBarCovered = () =>
    page.locator('.titlebar').evaluate((bar) => {
      const covered = [];
      for (const item of bar.querySelectorAll('button, .chip')) {
        const box = item.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        if (hit === null || !item.contains(hit)) covered.push(item.textContent.trim());
      }
      return { covered, overflow: document.documentElement.scrollHeight - window.innerHeight };
    });
  assert.deepEqual(await titleBarCovered(), { covered: [], overflow: 0 });
  await page.getByRole('button', { name: '‹ 项目列表' }).click();
  await page.getByRole('heading', { name: '我的项目' }).waitFor();
  assert.deepEqual(await titleBarCovered(), { covered: [], overflow: 0 });
  await notice.getByRole('button', { name: '知道了' }).click();
  await notice.waitFor({ state: 'detached' });
  assert.equal(Math.round((await page.locator('.titlebar').boundingBox()).y), 0);
});

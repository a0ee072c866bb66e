// The walk from a question to a report as `make run` offers it, one step per
// card: each step waits for its card and does the card's main action.
// chain.test.mjs walks them to check what each card hands the next; the
// accessibility walk looks at every screen on the way. A step's last argument,
// `seen`, is called with a state's name (the card's code, or "C02a 审核中" for
// the review) once that state is on screen and before the step acts on it.
//
// The steps take a Playwright page, or the page of a WebDriver session in the
// real shell (tests/webkit/webdriver.mjs), which offers the part of
// Playwright's interface that the paid walk (./paid-walk.mjs) uses: keep to
// that part (locators by CSS with hasText or has, by role, label, test id and
// text; first, nth, filter; waitFor, click with delay, fill, check, count,
// all, allTextContents, evaluateAll; the page's evaluate, reload and
// screenshot). Only the attestation step, which the shell does not walk, goes
// beyond it (setInputFiles).
import { HOME_HEADING, fillSignIn, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  JOB_WAIT,
  cardHeading,
  clarifyQuestion,
  confirmTwice,
  footerTick,
  primaryButton,
  shownQuestionIds,
  startEntry,
} from './pages.mjs';

const nothing = async () => {};

export const heading = (page, title) => cardHeading(page).filter({ hasText: title });
const footer = (page) => page.locator('.dfoot');
const footerButton = (page, name) => footer(page).locator('button', { hasText: name });

// Signs in by the form and creates a project: with the example question, or with the one given.
// `seen` gets "登录", "我的项目" and "新建项目" (the dialog).
export async function signInAndCreate(page, email, question = null, seen = nothing) {
  await seen('登录');
  await fillSignIn(page, email, 'any password');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  await seen(HOME_HEADING);
  const dialog = page.getByRole('dialog', { name: '新建项目' });
  if (question === null) await page.getByRole('button', { name: '用示例题目开始' }).click();
  else {
    await page.getByRole('button', { name: '＋ 新建项目' }).click();
    await dialog.getByLabel('研究问题').fill(question);
  }
  await seen('新建项目');
  await dialog.getByRole('button', { name: '创建并开始澄清' }).click();
}

// C01: each round answered with its first options (a number or a text where there are none) and submitted.
export async function clarify(page, seen = nothing) {
  await startEntry(page, '开始澄清');
  for (const round of [1, 2, 3]) {
    await page.locator(`.qa[data-qid^="q${round}_"]`).first().waitFor(AI_WAIT);
    if (round === 1) await seen('C01');
    for (const qid of await shownQuestionIds(page)) {
      const block = clarifyQuestion(page, qid);
      if (await block.locator('.opt').count()) await block.locator('.opt').first().click();
      else if (await block.locator('textarea').count()) await block.locator('textarea').fill('按性别分层');
      else await block.locator('input').fill('45');
    }
    await primaryButton(page).click();
    await primaryButton(page).click();
  }
  await page.locator('.toast.ok', { hasText: '澄清完成' }).waitFor();
}

// C02: the first candidate confirmed.
export async function chooseDatabase(page, seen = nothing) {
  await startEntry(page, '选数据库');
  await page.getByTestId(/^candidate-/).first().waitFor(AI_WAIT);
  await seen('C02');
  await confirmDatabase(page);
}

// C02 → C02a: the attestation for the first (controlled) candidate, followed until the review approves it.
export async function attestForDatabase(page, databaseId, seen = nothing) {
  await startEntry(page, '选数据库');
  await attestFromCandidates(page, databaseId, seen);
}

// The same from the candidates card on show.
export async function attestFromCandidates(page, databaseId, seen = nothing) {
  await page.getByTestId(/^candidate-/).first().waitFor(AI_WAIT);
  await seen('C02');
  await page.getByRole('button', { name: '凭证自证 → C02a' }).click();
  await seen('C02a');
  await page.locator('#authz-holder_name').fill('林研究员');
  await page.locator('#authz-institution').fill('协和医院');
  await page.locator('#authz-credential').fill('lin-physio-7788');
  await page.locator('#authz-valid').fill(`${new Date().getFullYear() + 1}-06-30`);
  await page.locator('#authz-evidence').setInputFiles({ name: 'scan.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 evidence') });
  await page.getByTestId('evidence-box').getByText('已上传', { exact: true }).waitFor();
  for (const box of await page.locator('.dbody .ck input').all()) await box.check();
  await page.getByRole('button', { name: '提交自证以获取行级数据' }).click();
  await page.getByRole('button', { name: '再次点击确认 · 4s' }).click();
  await page.getByRole('button', { name: '立即刷新' }).waitFor();
  await seen('C02a 审核中');
  // The development review approves at its second check; the card goes back to C02 then.
  const tile = page.getByTestId(`candidate-${databaseId}`);
  await waitFor(
    async () => {
      if (await tile.count()) return true;
      await page.getByRole('button', { name: '立即刷新' }).click({ timeout: 1_000 }).catch(() => {});
      return false;
    },
    { timeoutMs: JOB_WAIT.timeout, intervalMs: 500, what: 'the approved review' },
  );
  await tile.click();
  await confirmDatabase(page);
}

async function confirmDatabase(page) {
  await footerButton(page, '用这个库').click();
  await footerButton(page, '再点一次确认').first().click();
  await page.locator('.entry', { hasText: '取数规格' }).waitFor();
}

// C03: the first template as offered, quoted and submitted.
export async function specifyDataset(page, seen = nothing) {
  await startEntry(page, '取数规格');
  await heading(page, 'C03 数据集规格').waitFor();
  await seen('C03');
  await page.getByRole('button', { name: '获取报价', exact: true }).click();
  await page.getByLabel(/我已核对规格并提交抽取/).check();
  await page.getByRole('button', { name: '提交抽取', exact: true }).click();
  await page.getByRole('button', { name: '再次点击确认提交', exact: true }).click();
}

// C04: the delivered package imported into the engine.
export async function importPackage(page, seen = nothing) {
  await heading(page, 'C04 交付包下载').waitFor(JOB_WAIT);
  await page.getByTestId('delivery-ready').waitFor(JOB_WAIT);
  await seen('C04');
  await footerButton(page, '导入到本机引擎').click();
}

// C05: the import accepted.
export async function acceptImport(page, seen = nothing) {
  await heading(page, 'C05 导入校验').waitFor(JOB_WAIT);
  await footer(page).locator('input[type="checkbox"]').check();
  await seen('C05');
  await footerButton(page, '接受并继续').click();
}

// C13: the paid path, ticked and confirmed with two clicks, or the free path in one.
export async function chooseAnalysisPath(page, paid, seen = nothing) {
  await heading(page, 'C13 付费确认').waitFor(JOB_WAIT);
  await page.getByTestId('paywall-estimate-line').filter({ hasText: /¥\d/ }).waitFor();
  await seen('C13');
  if (!paid) {
    await page.getByRole('button', { name: '走免费路径' }).click();
    return;
  }
  await footerTick(page).check();
  await footerButton(page, '开始付费分析').click();
  await footerButton(page, '再点一次确认').click();
}

// C06: the AI's advice taken on the paid path, then the plan executed.
export async function cleanData(page, paid, seen = nothing) {
  await heading(page, 'C06 清洗方案').waitFor();
  await page.locator('.dbody h4').first().filter({ hasText: 'RULES[]' }).waitFor(JOB_WAIT);
  if (paid) {
    await page.getByRole('button', { name: '让 AI 补充建议' }).click();
    await page.getByTestId('clean-advice').waitFor(AI_WAIT);
  }
  await seen('C06');
  await footerTick(page).check();
  await footerButton(page, '确认执行').click();
  await footerButton(page, '再点一次确认执行').click();
}

// C07: the advisor's recommendation (paid) or the default method executed.
export async function impute(page, paid, seen = nothing) {
  await heading(page, 'C07 插补选择').waitFor(JOB_WAIT);
  await page.locator('.optcard.on').waitFor(JOB_WAIT);
  if (paid) {
    await page.getByRole('button', { name: '让 AI 推荐' }).click();
    await page.getByTestId('imputation-recommendation').waitFor(AI_WAIT);
  }
  await seen('C07');
  await confirmTwice(page, '再点一次确认插补');
}

// C08: the default weighted run, read by the AI on the paid path, confirmed.
export async function describeData(page, paid, seen = nothing) {
  await describeAndRead(page, paid);
  await seen('C08');
  await confirmTwice(page, '再点一次确认');
}

// C08 up to its confirmation: the run shown, and read by the AI on the paid path.
export async function describeAndRead(page, paid) {
  await heading(page, 'C08 描述统计全景').waitFor(JOB_WAIT);
  await page.getByTestId('table1').waitFor(JOB_WAIT);
  if (paid) {
    await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
    await page.getByTestId('describe-interpretation').waitFor(AI_WAIT);
  }
}

// C09: the AI's proposal (paid) or the recommended family taken, then the runs started.
export async function chooseMethods(page, paid, seen = nothing) {
  await heading(page, 'C09').waitFor(JOB_WAIT);
  await page.getByText('FAMILIES · algorithm_feasibility ∩ 内存预检').waitFor(JOB_WAIT);
  if (paid) {
    await page.getByLabel(/我知悉「让 AI 提案」按实际用量计费且不退/).check();
    await page.getByRole('button', { name: '让 AI 提案' }).click();
    await page.getByRole('button', { name: '再次点击确认发起提案' }).click();
    await page.getByText('提案已用于预勾家族 / 模型，可再手改。', { exact: false }).waitFor(AI_WAIT);
  }
  await seen('C09');
  await page.getByLabel('我已核对家族 / 模型、列角色与划分；确认后本机开始运行。').check();
  await primaryButton(page).click();
  await primaryButton(page).click();
}

// C10 follows the runs on its own; C11: one AI reading on the paid path, then on to the report.
export async function readResults(page, paid, seen = nothing) {
  await heading(page, 'C10 运行进度').waitFor();
  await seen('C10');
  await heading(page, 'C11 结果图表').waitFor(JOB_WAIT);
  await interpretResults(page, paid, seen);
}

// C11 on show: one AI reading on the paid path, then on to the report.
export async function interpretResults(page, paid, seen = nothing) {
  if (paid) {
    await page.getByLabel(/我知悉「AI 解读」按实际用量计费且不退/).check();
    await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
    await page.getByRole('button', { name: '再次点击确认解读' }).click();
    await page.locator('.tagm.acc', { hasText: 'AI 生成' }).waitFor(AI_WAIT);
  }
  await seen('C11');
  await page.getByRole('button', { name: '生成报告 → C12' }).click();
}

// C12: the report generated (with the AI's narrative on the paid path) and finished; returns the files listed.
export async function generateReport(page, paid, seen = nothing) {
  await heading(page, 'C12 报告生成').waitFor();
  if (paid) {
    await page.getByLabel(/^AI 叙述段/).check();
    await page.getByLabel('我知悉 AI 叙述段按实际用量计费且不退').check();
  }
  await primaryButton(page).click();
  await page.getByRole('button', { name: '再次点击确认生成' }).click();
  await page.getByText('已生成 · report_version v1', { exact: false }).waitFor(JOB_WAIT);
  await seen('C12');
  const files = await page.locator('.files .li .mono').allTextContents();
  await footerButton(page, '完成').click();
  return files;
}

// C04 to C12 on one path: the delivered package imported and taken through every card to a report.
export async function fromPackageToReport(page, paid, seen = nothing) {
  await importPackage(page, seen);
  return fromImportToReport(page, paid, seen);
}

// C05 to C12 on one path: the imported package accepted and taken through every card to a report.
export async function fromImportToReport(page, paid, seen = nothing) {
  await acceptImport(page, seen);
  await chooseAnalysisPath(page, paid, seen);
  await cleanData(page, paid, seen);
  await impute(page, paid, seen);
  await describeData(page, paid, seen);
  await chooseMethods(page, paid, seen);
  await readResults(page, paid, seen);
  return generateReport(page, paid, seen);
}

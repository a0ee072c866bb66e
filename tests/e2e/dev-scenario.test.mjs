// The default development scenario (what `make run` starts) walked as a new
// user would: sign in, create a project, three rounds of the clarification
// card answered by the stand-in's realistic agent replies and confirmed, then
// a chat turn. Every AI reply must be one the card can read: a round's
// questions show only when its reply parsed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EXAMPLE_QUESTION, HOME_HEADING, fillSignIn, openApp, platformRequests, storedProjects, useBrowser } from './harness.mjs';
import {
  AI_WAIT,
  CHAT_PATH,
  aiRequests,
  cardHeading,
  clarifyQuestion as question,
  devScenario,
  footerTick,
  openStoredProject,
  primaryButton,
  seededCard,
  seededProject,
  sendChat,
  shownQuestionIds as qids,
  startEntry,
  storedProject,
  surveyContext,
} from './pages.mjs';

useBrowser();

const DEV_SCENARIO = devScenario();
const EMAIL = 'dev@example.com';

async function submitRound(page) {
  await primaryButton(page).click();
  await primaryButton(page).click();
}

test('the development scenario answers three rounds of C01 and the chat with replies the interface reads', async (t) => {
  const { page, platform } = await openApp(t, { platform: DEV_SCENARIO });
  await fillSignIn(page, EMAIL, 'any password');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: HOME_HEADING }).waitFor();
  await page.locator('.tb-right .chip', { hasText: '💳 余额 ¥88.00 · 开发试用' }).waitFor();

  await page.getByRole('button', { name: '用示例题目开始' }).click();
  await page.getByRole('button', { name: '创建并开始澄清' }).click();
  await startEntry(page, '开始澄清');

  // Round 1: four questions of every kind, and a draft.
  await question(page, 'q1_design').waitFor(AI_WAIT);
  assert.deepEqual(await qids(page), ['q1_design', 'q1_population', 'q1_outcome', 'q1_min_age']);
  assert.match(await page.getByTestId('intent-draft').textContent(), /研究问题美国成人腰围与自报冠心病的加权关联（待确认）/);
  await question(page, 'q1_design').locator('.opt', { hasText: '横断面' }).click();
  await question(page, 'q1_population').locator('.opt', { hasText: '成年人' }).click();
  await question(page, 'q1_population').locator('.opt', { hasText: '女性' }).click();
  await question(page, 'q1_outcome').locator('textarea').fill('自报医生诊断的冠心病');
  await question(page, 'q1_min_age').locator('input').fill('45');
  await submitRound(page);

  // Round 2: the draft takes in round 1's answers.
  await question(page, 'q2_covariates').waitFor(AI_WAIT);
  assert.equal(await cardHeading(page).textContent(), 'C01 澄清问答 · 第 2/3 轮');
  assert.deepEqual(await qids(page), ['q2_exposure_scale', 'q2_covariates', 'q2_weights']);
  const draft = await page.getByTestId('intent-draft').textContent();
  assert.match(draft, /人群成年人（≥18 岁）、女性，45 岁及以上/);
  assert.match(draft, /结局自报医生诊断的冠心病/);
  await question(page, 'q2_exposure_scale').locator('.opt', { hasText: '连续变量' }).click();
  for (const covariate of ['年龄', '吸烟']) await question(page, 'q2_covariates').locator('.opt', { hasText: covariate }).click();
  await question(page, 'q2_weights').locator('.btn.sm', { hasText: '跳过' }).click();
  await submitRound(page);

  // Round 3: the last question, then the card is confirmed.
  await question(page, 'q3_subgroups').waitFor(AI_WAIT);
  assert.equal(await cardHeading(page).textContent(), 'C01 澄清问答 · 第 3/3 轮');
  assert.equal(await primaryButton(page).textContent(), '提交并确认');
  await question(page, 'q3_subgroups').locator('textarea').fill('按性别分层');
  await submitRound(page);
  await page.locator('.toast.ok', { hasText: '澄清完成，接下来选库（C02）' }).waitFor();

  // A chat turn gets a Markdown answer.
  await sendChat(page, '加权怎么做？');
  await page.locator('.chat .msg:not(.user) .bub strong', { hasText: '权重、分层和初级抽样单元' }).waitFor(AI_WAIT);

  // What the platform was asked: three clarifier rounds, each after the
  // previous one's answers, and one chat turn.
  const [login] = await platformRequests(platform, 'POST', '/auth/login');
  assert.equal(login.body.email, EMAIL);
  const rounds = aiRequests(platform, 'intent_clarifier').map((r) => r.body.messages[1].content);
  assert.equal(rounds.length, 3);
  rounds.forEach((content, i) => assert.match(content, new RegExp(`现在是第 ${i + 1} 轮`)));
  assert.match(rounds[1], /- q1_min_age｜纳入的最低年龄（岁）？ → 45/);
  assert.match(rounds[2], /- q2_covariates｜需要调整哪些协变量？ → 年龄、吸烟/);
  assert.match(rounds[2], /- q2_weights｜.* → 用户跳过，请替他给出默认假设/);
  assert.equal(aiRequests(platform, 'chat_turn').length, 1);
  assert.ok(platform.requestsTo('POST', CHAT_PATH).every((r) => r.status === 200));

  // What was stored: the account, the decision, the charges and the chat.
  const [project] = await storedProjects(page);
  assert.equal(project.account, EMAIL);
  assert.equal(project.stage, 'routed');
  const [decision] = project.decisions;
  assert.equal(decision.rationale, `研究问题经 3 轮澄清确定为：${EXAMPLE_QUESTION}`);
  assert.deepEqual(decision.choice.answers, {
    q1_design: '横断面（单一时点的关联）',
    q1_population: ['成年人（≥18 岁）', '女性'],
    q1_outcome: '自报医生诊断的冠心病',
    q1_min_age: 45,
    q2_exposure_scale: '连续变量',
    q2_covariates: ['年龄', '吸烟'],
    q3_subgroups: '按性别分层',
  });
  assert.deepEqual(decision.choice.skipped, ['q2_weights']);
  // The agent is sent only the round before, yet its last draft builds on every round's answers.
  assert.deepEqual(decision.choice.intent, {
    research_question: EXAMPLE_QUESTION,
    population: '成年人（≥18 岁）、女性，45 岁及以上',
    exposure: '美国成人腰围（连续变量）',
    outcome: '自报医生诊断的冠心病',
    design: '横断面（单一时点的关联），调整年龄、吸烟',
  });
  const [card] = project.cards;
  assert.deepEqual([card.status, card.chargedCny, card.chargedSource], ['confirmed', 0.06, 'ledger']);
  assert.equal(project.chargedCny, 0.08);
  const reply = project.messages.at(-1);
  assert.equal(reply.role, 'assistant');
  assert.match(reply.text, /^关于「加权怎么做？」/);
});

test('the development scenario carries a paid project from C07 through C08 into C09 with replies the cards read', async (t) => {
  const project = seededProject({
    stage: 'cleaned',
    cards: [seededCard({ id: 'card_imp0dev1', kind: 'imputation_choice', stage: 'cleaned', status: 'generating', title: 'C07 插补选择', data: surveyContext('ds_clean_dev') })],
  });
  const { page, platform } = await openStoredProject(t, project, { platform: DEV_SCENARIO });

  await page.getByRole('button', { name: '让 AI 推荐' }).click();
  await page.getByTestId('imputation-recommendation').waitFor(AI_WAIT);
  assert.equal((await storedProject(page)).cards[0].data.proposal_source, 'ai', 'the advisor named an available method');
  await footerTick(page).check();
  await primaryButton(page).click();
  await primaryButton(page).click();

  await cardHeading(page).filter({ hasText: 'C08 描述统计全景' }).waitFor(AI_WAIT);
  await page.getByTestId('table1').waitFor(AI_WAIT);
  await page.getByRole('button', { name: 'AI 解读', exact: true }).click();
  await page.getByTestId('describe-interpretation').waitFor(AI_WAIT);
  assert.equal(await page.getByText('（回复未按 JSON 返回，按原文展示）').count(), 0, 'the reading parsed');
  await footerTick(page).check();
  await primaryButton(page).click();
  await primaryButton(page).click();

  await cardHeading(page).filter({ hasText: 'C09 方法选择' }).waitFor(AI_WAIT);
  const stored = await storedProject(page);
  assert.equal(stored.stage, 'described');
  assert.deepEqual(stored.decisions.map((d) => [d.cardType, d.source]), [['imputation_choice', 'ai'], ['describe', 'user']]);
  assert.equal(stored.decisions[1].choice.ai_interpreted, true);
  assert.deepEqual(
    aiRequests(platform).map((r) => r.headers['x-desktop-agent-id']),
    ['imputation_advisor', 'result_interpreter'],
  );
});

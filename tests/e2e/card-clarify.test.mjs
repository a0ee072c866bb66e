// The clarification card (C01) in the workspace against the stand-in platform
// and engine: three scripted rounds to its decision, the stage move and the
// charges in the billing panel, and the chat beside a card that allows it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EXAMPLE_QUESTION, useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  CHAT_SYSTEM_PROMPT,
  aiRequestCount,
  aiRequests,
  appTitle,
  billingButton,
  cardHeading,
  clarifyQuestion as question,
  composer,
  ledgerRows,
  openExampleProject,
  primaryButton,
  projectTotal,
  relaySubmissions,
  sendChat,
  startEntry,
  storedProject,
  systemNotes,
} from './pages.mjs';

useBrowser();

const CLARIFIER_PROMPT_START = '你是临床与公共卫生研究的选题澄清助手，任务是把用户模糊的研究想法澄清成可执行的研究问题。';
const ROUND_TAIL = (r) =>
  `现在是第 ${r} 轮（共最多 3 轮）。请先更新 intent_draft，再只针对仍然不确定的地方追问，最多 4 题；` +
  '若信息已经足够确定研究问题，questions 直接给空数组。';

/** A scripted clarifier reply: the JSON object as text (or `wrap`ped), with its charge. */
function clarifierReply(object, chargeCny, wrap = (json) => json) {
  return { content: wrap(JSON.stringify(object)), charge_cny: chargeCny };
}

// ---------------------------------------------------------------- C01 in three rounds

const ROUND_1 = {
  questions: [
    { qid: 'q1_design', text: '研究设计采用哪一种？', kind: 'single', options: ['横断面', '队列', '病例对照'], why: '决定后续选库与统计方法' },
    { qid: 'q1_population', text: '纳入哪些人群？', kind: 'multi', options: ['成人', '老年人', '女性', '男性'], why: '' },
    { qid: 'q1_age', text: '最低纳入年龄（岁）？', kind: 'number', options: [], why: '' },
    { qid: 'q1_cycle', text: '使用哪些调查周期？', kind: 'text', options: [], why: '' },
  ],
  intent_draft: {
    research_question: '腰围与自报冠心病的关联（待确认）',
    population: '美国成人（待确认）',
    exposure: '腰围',
    outcome: '自报冠心病',
    design: '',
  },
};
const ROUND_2 = {
  questions: [
    { qid: 'q2_exposure', text: '暴露指标用哪一个？', kind: 'single', options: ['腰围', '腰围身高比'], why: '' },
    { qid: 'q2_covars', text: '需要调整哪些协变量？', kind: 'text', options: [], why: '' },
    // Answered in round 1 already: shown under a name of its own.
    { qid: 'q1_age', text: '最低年龄是否放宽到 40 岁？', kind: 'number', options: [], why: '' },
  ],
  intent_draft: { ...ROUND_1.intent_draft, design: '横断面（待确认）' },
};
const FINAL_QUESTION = '美国成人腰围身高比与自报冠心病的加权关联';
const ROUND_3 = {
  questions: [{ qid: 'q3_weight', text: '是否使用调查权重？', kind: 'single', options: ['使用 MEC 权重', '不加权'], why: '' }],
  intent_draft: {
    research_question: FINAL_QUESTION,
    population: '45 岁及以上美国成年女性',
    exposure: '腰围身高比',
    outcome: '自报冠心病',
    design: '横断面',
  },
};
const COVARIATES = '年龄、种族、吸烟';

test('C01 runs three rounds of scripted questions, is confirmed, and moves the project to routed with its charge', async (t) => {
  const { page, platform, engine } = await openExampleProject(t, {
    platform: {
      chat: {
        byAgent: {
          intent_clarifier: [
            clarifierReply(ROUND_1, 0.12),
            // Prose and a fenced block around the object still parse.
            clarifierReply(ROUND_2, 0.15, (json) => `好的，下面是第 2 轮：\n\`\`\`json\n${json}\n\`\`\`\n以上。`),
            clarifierReply(ROUND_3, 0.18),
          ],
        },
      },
    },
  });

  // The workspace of the new project.
  assert.equal(await appTitle(page).textContent(), `Corvanta · ${EXAMPLE_QUESTION}`);
  assert.equal(await page.locator('.stage-entries h2').textContent(), '没有活动卡');
  assert.deepEqual(await page.locator('.stage-entries .entry b').allTextContents(), ['开始澄清', '选数据库', '取数规格']);
  assert.equal(await page.locator('.step.on').textContent(), '1选题澄清');
  assert.deepEqual(await page.locator('.chat .msg.user .bub').allTextContents(), [EXAMPLE_QUESTION]);
  await billingButton(page).filter({ hasText: '💳 余额 ¥100.00' }).waitFor();

  // Round 1.
  await startEntry(page, '开始澄清');
  assert.equal(await cardHeading(page).textContent(), 'C01 澄清问答 · 第 1/3 轮');
  await question(page, 'q1_design').waitFor(AI_WAIT);
  assert.equal(await page.locator('.chat .cchip').count(), 1, 'the card is announced in the chat');
  assert.equal(await page.locator('[data-testid=clarify-progress] .num').textContent(), '1/3');
  assert.match(await page.getByTestId('intent-draft').textContent(), /设计（设计未定）/);

  await question(page, 'q1_design').locator('.opt', { hasText: '队列' }).click();
  await question(page, 'q1_design').locator('.opt', { hasText: '横断面' }).click(); // one choice replaces the other
  for (const option of ['成人', '老年人', '女性', '老年人']) {
    await question(page, 'q1_population').locator('.opt', { hasText: option }).click(); // the second 老年人 takes it back
  }
  await question(page, 'q1_age').locator('input').fill('45');
  await question(page, 'q1_cycle').locator('textarea').fill('2017–2020 周期');
  assert.deepEqual(await page.locator('.qa .opt.on').allTextContents(), ['横断面', '成人', '女性']);

  await primaryButton(page).click();
  assert.equal(await primaryButton(page).textContent(), '再点一次 · 生成第 2 轮');
  assert.match(await primaryButton(page).getAttribute('class'), /\bconfirm2\b/);
  // Left alone, the armed button falls back after 4 s, and the one click asked for nothing.
  await primaryButton(page).filter({ hasText: /^提交本轮回答$/ }).waitFor({ timeout: 8_000 });
  assert.equal(aiRequests(platform, 'intent_clarifier').length, 1, 'one click asks for nothing');
  await primaryButton(page).click();
  await primaryButton(page).click();

  // Round 2: the answers of round 1 went out, numbers as typed.
  await page.locator('.chat .sysn', { hasText: '澄清进入第 2/3 轮' }).waitFor(AI_WAIT);
  assert.equal(aiRequests(platform, 'intent_clarifier').length, 2);
  assert.equal(await cardHeading(page).textContent(), 'C01 澄清问答 · 第 2/3 轮');
  assert.deepEqual(await page.locator('.qa').evaluateAll((blocks) => blocks.map((b) => b.dataset.qid)), [
    'q2_exposure',
    'q2_covars',
    'q1_age_r2',
  ]);
  await question(page, 'q2_exposure').locator('.opt', { hasText: '腰围身高比' }).click();
  await question(page, 'q2_covars').locator('textarea').fill(COVARIATES);
  const skip = question(page, 'q2_covars').locator('.btn.sm');
  await skip.click();
  assert.equal(await skip.textContent(), '已跳过 · 恢复');
  assert.equal(await question(page, 'q2_covars').locator('textarea').isDisabled(), true);
  await skip.click();
  assert.equal(await skip.textContent(), '跳过');
  assert.equal(await question(page, 'q2_covars').locator('textarea').inputValue(), COVARIATES, 'the answer outlives a skip');
  await skip.click();
  // q1_age_r2 stays blank and counts as skipped.
  await primaryButton(page).click();
  await primaryButton(page).click();

  // Round 3: only round 2's questions went out, the skips as such.
  await page.locator('.chat .sysn', { hasText: '澄清进入第 3/3 轮' }).waitFor(AI_WAIT);
  assert.equal(await cardHeading(page).textContent(), 'C01 澄清问答 · 第 3/3 轮');
  assert.equal(
    await page.getByTestId('clarify-skips').textContent(),
    '已跳过 2 题，将作为 AI 默认假设随汇总带进选库：q2_covars、q1_age_r2',
  );
  await question(page, 'q3_weight').locator('.opt', { hasText: '使用 MEC 权重' }).click();
  assert.equal(await primaryButton(page).textContent(), '提交并确认');
  await primaryButton(page).click();
  assert.equal(await primaryButton(page).textContent(), '再点一次 · 确认并进入选库');
  await primaryButton(page).click();

  await page.locator('.toast.ok', { hasText: '澄清完成，接下来选库（C02）' }).waitFor();
  await page.locator('.step.on', { hasText: '已选库' }).waitFor();
  assert.equal(await page.locator('.step.on').textContent(), '2已选库');
  assert.deepEqual(await systemNotes(page), ['澄清进入第 2/3 轮', '澄清进入第 3/3 轮', '阶段 intake → routed']);
  assert.equal(await page.locator('.tl-item.confirmed .t').textContent(), 'C01 澄清问答 · 3/3 轮已确认');
  assert.match(await page.locator('.tl-item.confirmed .tl-meta').textContent(), new RegExp(`^${FINAL_QUESTION}`));
  assert.equal(await page.locator('.stage-entries h2').textContent(), '没有活动卡', 'the next card is not opened');
  assert.equal(await page.locator('.chat .cchip').count(), 1, 'the card is announced once');
  assert.equal(aiRequests(platform, 'intent_clarifier').length, 3, 'no fourth round');

  // What the clarifier was sent, round by round.
  const sent = aiRequests(platform, 'intent_clarifier').map((r) => r.body);
  for (const body of sent) {
    assert.equal(body.model, 'gpt-5.6-luna');
    assert.equal('max_tokens' in body, false);
    assert.deepEqual(body.messages.map((m) => m.role), ['system', 'user']);
    assert.equal(body.messages[0].content.split('\n')[0], CLARIFIER_PROMPT_START);
    assert.equal(body.messages[0].content, sent[0].messages[0].content);
  }
  const idea = `研究想法：${EXAMPLE_QUESTION}`;
  assert.deepEqual(
    sent.map((body) => body.messages[1].content),
    [
      [idea, '', ROUND_TAIL(1)].join('\n'),
      [
        idea,
        '',
        '上一轮问答：',
        '- q1_design｜研究设计采用哪一种？ → 横断面',
        '- q1_population｜纳入哪些人群？ → 成人、女性',
        '- q1_age｜最低纳入年龄（岁）？ → 45',
        '- q1_cycle｜使用哪些调查周期？ → 2017–2020 周期',
        '',
        ROUND_TAIL(2),
      ].join('\n'),
      [
        idea,
        '',
        '上一轮问答：',
        '- q2_exposure｜暴露指标用哪一个？ → 腰围身高比',
        '- q2_covars｜需要调整哪些协变量？ → 用户跳过，请替他给出默认假设',
        '- q1_age_r2｜最低年龄是否放宽到 40 岁？ → 用户跳过，请替他给出默认假设',
        '',
        ROUND_TAIL(3),
      ].join('\n'),
    ],
  );
  for (const r of aiRequests(platform, 'intent_clarifier')) {
    assert.equal(r.headers['x-desktop-dataset-compliance'], 'open');
  }
  assert.equal((await relaySubmissions(engine)).length, 3, 'every round went through the engine relay');

  // The decision and the stored card.
  const project = await storedProject(page);
  assert.equal(project.stage, 'routed');
  assert.equal(project.decisions.length, 1);
  const [decision] = project.decisions;
  assert.equal(decision.cardType, 'clarify_qa');
  assert.equal(decision.stage, 'intake');
  assert.equal(decision.source, 'ai');
  assert.equal(decision.rationale, `研究问题经 3 轮澄清确定为：${FINAL_QUESTION}`);
  assert.equal(decision.choice.round, 3);
  assert.equal(decision.choice.mode, 'answers');
  assert.deepEqual(decision.choice.answers, {
    q1_design: '横断面',
    q1_population: ['成人', '女性'],
    q1_age: 45,
    q1_cycle: '2017–2020 周期',
    q2_exposure: '腰围身高比',
    q2_covars: COVARIATES,
    q3_weight: '使用 MEC 权重',
  });
  assert.deepEqual(decision.choice.skipped, ['q2_covars', 'q1_age_r2']);
  assert.deepEqual(decision.choice.intent, ROUND_3.intent_draft);
  assert.ok(Math.abs(decision.chargedCny - 0.45) < 1e-9, `decision charge ${decision.chargedCny}`);
  const [card] = project.cards;
  assert.equal(card.status, 'confirmed');
  assert.equal(card.chargedSource, 'ledger');
  assert.ok(Math.abs(project.chargedCny - 0.45) < 1e-9, `project charge ${project.chargedCny}`);
  assert.equal(await page.locator('.navfoot .kvline', { hasText: '决策' }).locator('b').textContent(), '1');

  // The charge in the billing panel; the balance was reloaded after each round.
  await billingButton(page).filter({ hasText: '💳 余额 ¥99.55' }).waitFor();
  assert.equal(await billingButton(page).getAttribute('aria-label'), '余额 ¥99.55，本项目累计 ¥0.45，查看费用明细');
  await billingButton(page).click();
  const panel = page.locator('.billing-panel');
  await panel.waitFor();
  assert.equal(await panel.locator('.billing-head .note').textContent(), '本项目累计 ¥0.45');
  const rows = await ledgerRows(panel);
  assert.equal(rows.length, 2, JSON.stringify(rows));
  assert.equal(rows[0][0], 'intake · C01 澄清问答 · 3/3 轮已确认选题澄清');
  assert.equal(rows[0][1], '平台账本');
  assert.match(rows[0][2], /^\d{2}\/\d{2} \d{2}:\d{2}$/);
  assert.equal(rows[0][3], '¥0.45');
  assert.deepEqual(rows[1], ['合计', '¥0.45']);
  assert.match(await panel.locator('.kvline', { hasText: '余额' }).textContent(), /¥99\.55 CNY/);
  await panel.locator('.ops .btn', { hasText: '关闭' }).click();
  await panel.waitFor({ state: 'detached' });
  await billingButton(page).click();
  await panel.waitFor();
  await page.locator('.modal-mask').click({ position: { x: 8, y: 8 } });
  await panel.waitFor({ state: 'detached' });
});

test('the chat stays usable while C01 generates; the announcement goes out as the card title and the chat charge as its own ledger row', async (t) => {
  const { page, platform } = await openExampleProject(t, {
    platform: {
      chat: {
        byAgent: {
          intent_clarifier: [{ ...clarifierReply(ROUND_1, 0.1), delayMs: 1_500 }],
          chat_turn: [{ content: '先澄清人群与结局。', charge_cny: 0.05 }],
        },
      },
    },
  });
  await startEntry(page, '开始澄清');
  await page.locator('.dcard', { hasText: '正在生成第 1 轮问题…' }).waitFor();
  assert.equal(await primaryButton(page).textContent(), '生成中…');
  assert.equal(await primaryButton(page).isDisabled(), true);
  assert.equal(await page.locator('.chat-blocknote').count(), 0);
  assert.equal(await composer(page).isEnabled(), true, 'C01 lets the chat go on while it generates');

  await question(page, 'q1_design').waitFor(AI_WAIT);
  await sendChat(page, '这个题目可行吗？');
  const [request] = await aiRequestCount(platform, 'chat_turn', 1);
  assert.deepEqual(request.body.messages, [
    { role: 'system', content: CHAT_SYSTEM_PROMPT },
    { role: 'user', content: EXAMPLE_QUESTION },
    { role: 'assistant', content: 'C01 澄清问答 · 第 1/3 轮' },
    { role: 'user', content: '这个题目可行吗？' },
  ]);
  await page.locator('.chat .msg:not(.user) .bub', { hasText: '先澄清人群与结局。' }).waitFor(AI_WAIT);
  await waitFor(async () => (await projectTotal(page)) === '¥0.15', { what: 'the project total ¥0.15' });

  const card = (await storedProject(page)).cards[0];
  assert.ok(Math.abs(card.chargedCny - 0.1) < 1e-9, 'the chat charge stays off the card');
  await billingButton(page).click();
  const rows = await ledgerRows(page);
  assert.deepEqual(
    rows.map((cells) => [cells[0], cells.at(-1)]),
    [
      ['intake · C01 澄清问答 · 第 1/3 轮选题澄清', '¥0.10'],
      ['AI 助手对话', '¥0.05'],
      ['合计', '¥0.15'],
    ],
  );
  assert.deepEqual(rows[1].slice(1, 3), ['平台账本', '—']);
});


// The workspace of one project against the stand-in platform and engine: the
// stage host's entries and stored cards it has no screen for, and the chat
// panel beside them. Each card's own tests are in card-<folder>.test.mjs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EXAMPLE_QUESTION, STORED_USER, sleep, storedItem, useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  AT,
  CHAT_SYSTEM_PROMPT,
  aiRequestCount,
  aiRequests,
  billingButton,
  chatToggle,
  composer,
  message,
  openFromHome,
  openExampleProject,
  openStoredProject,
  projectTotal,
  relaySubmissions,
  seededCard,
  seededProject,
  sendButton,
  sendChat,
  storedProject,
  systemNotes,
} from './pages.mjs';

useBrowser();

const LENGTH_NOTE = '上一条回复到达模型自身的输出上限被截断，可以说「继续」让它接着写。';

// "选数据库" and "取数规格" open their cards: see card-candidates.test.mjs and card-dataset.test.mjs.

// ---------------------------------------------------------------- stored cards and chat blocking

const CLOSED_C01 = seededCard({
  id: 'card_closed01',
  kind: 'clarify_qa',
  stage: 'intake',
  status: 'confirmed',
  title: 'C01 澄清问答 · 2/3 轮已确认',
  data: { summary: '腰围与冠心病' },
  resolvedAt: AT,
});

// A live card of a kind this version has no screen for (stored by a newer
// version, say), and whether it keeps the chat closed.
const storedCards = [
  {
    name: 'a blocking card without chat',
    card: { kind: 'peer_review', stage: 'analyzed', title: 'C14 同行评议', blocking: true, allowChat: false },
    blocked: true,
  },
  {
    name: 'a blocking card that allows chat',
    card: { kind: 'sensitivity_runs', stage: 'methods_confirmed', title: 'C15 敏感性分析', blocking: true, allowChat: true },
    blocked: false,
  },
  {
    name: 'a card that does not block',
    card: { kind: 'data_dictionary', stage: 'imputed', title: 'C16 数据字典', blocking: false, allowChat: false },
    blocked: false,
  },
];

for (const c of storedCards) {
  test(`a stored live ${c.card.kind} card (${c.name}) shows only the not-built note and ${c.blocked ? 'blocks' : 'leaves open'} the chat`, async (t) => {
    const live = seededCard({ id: 'card_live0001', ...c.card });
    const { page, platform } = await openStoredProject(
      t,
      seededProject({
        stage: c.card.stage,
        cards: [CLOSED_C01, live],
        messages: [message(1, 'user', EXAMPLE_QUESTION)],
      }),
    );
    const note = page.getByTestId('card-not-built');
    await note.waitFor();
    assert.equal(await note.textContent(), `暂无该卡的联调实现：${c.card.kind}`);
    assert.equal(await page.locator('.stage-inner').evaluate((el) => el.children.length), 1, 'the note alone');
    assert.equal(await page.locator('.stage-entries, .tl, .dcard').count(), 0);

    if (c.blocked) {
      assert.equal(
        await page.locator('.chat-blocknote').textContent(),
        `阻塞卡 ${c.card.title} 打开中：请先在主舞台处理它，处理完即可继续对话。`,
      );
      assert.equal(await composer(page).isDisabled(), true);
      assert.equal(await composer(page).getAttribute('placeholder'), '请先处理主舞台上的卡片');
      assert.equal(await sendButton(page).isDisabled(), true);
      assert.match(await page.locator('.composer .box').getAttribute('class'), /\bdis\b/);
      await sleep(200);
      assert.equal(aiRequests(platform).length, 0);
    } else {
      assert.equal(await page.locator('.chat-blocknote').count(), 0);
      assert.equal(await composer(page).getAttribute('placeholder'), '向 AI 提问（自由文本不改变卡片状态）…');
      await sendChat(page, '现在能聊吗？');
      await aiRequestCount(platform, 'chat_turn', 1);
      await page.locator('.chat .msg:not(.user) .bub').first().waitFor(AI_WAIT);
    }
  });
}

// ---------------------------------------------------------------- chat

test('Control+Enter sends the composed text while Enter alone only breaks the line; the reply waits with a counter', async (t) => {
  const { page, platform } = await openExampleProject(t, {
    platform: { chat: { byAgent: { chat_turn: [{ content: '可以，**建议**加权。', charge_cny: 0.05, delayMs: 3_000 }] } } },
  });
  await composer(page).fill('第一行');
  await composer(page).press('Enter');
  await composer(page).pressSequentially('第二行');
  await sleep(300);
  assert.equal(aiRequests(platform).length, 0, 'Enter alone sends nothing');
  assert.equal(await composer(page).inputValue(), '第一行\n第二行');

  await composer(page).press('Control+Enter');
  const wait = page.getByTestId('ai-wait');
  await wait.waitFor();
  assert.equal(await composer(page).inputValue(), '', 'the text area is emptied');
  assert.equal(await composer(page).isDisabled(), true, 'no second send while waiting');
  await waitFor(async () => /^AI 思考中…[1-9]\d* s$/.test(await wait.textContent()), { what: 'the wait to count a second' });
  assert.deepEqual(await page.locator('.chat .msg.user').last().locator('.bub p').allTextContents(), ['第一行', '第二行']);

  // Collapsed meanwhile, the rail shows that a reply is on its way.
  await chatToggle(page).click();
  const dot = page.locator('.chat-rail .rail-dot');
  await dot.waitFor();
  assert.equal(await dot.getAttribute('aria-label'), '正在生成回复');
  await dot.waitFor({ state: 'detached', ...AI_WAIT });
  await page.locator('.chat-rail').click();

  const [request] = aiRequests(platform, 'chat_turn');
  assert.deepEqual(request.body.messages, [
    { role: 'system', content: CHAT_SYSTEM_PROMPT },
    { role: 'user', content: `${EXAMPLE_QUESTION}\n第一行\n第二行` },
  ]);
  assert.equal(request.body.model, 'gpt-5.6-luna');
  assert.equal('max_tokens' in request.body, false);
  const reply = page.locator('.chat .msg:not(.user) .bub').last();
  assert.equal(await reply.locator('strong').textContent(), '建议', 'the reply is drawn as Markdown');
  assert.equal(await page.getByTestId('ai-wait').count(), 0);
  assert.equal(await composer(page).isEnabled(), true);
  assert.equal(await projectTotal(page), '¥0.05');
  await billingButton(page).filter({ hasText: '💳 余额 ¥99.95' }).waitFor();
});

// What the page does with each kind of reply, and what it then sends on.
const replies = [
  {
    name: 'a reply cut at the length limit shows the reply and the note about the limit',
    reply: { content: '加权分析的要点如下：一、', finish_reason: 'length', charge_cny: 0.07 },
    assistant: '加权分析的要点如下：一、',
    note: LENGTH_NOTE,
    toast: null,
    total: '¥0.07',
    reloadsBalance: true,
    nextHistory: [
      { role: 'user', content: `${EXAMPLE_QUESTION}\n讲讲加权分析` },
      { role: 'assistant', content: '加权分析的要点如下：一、' },
      { role: 'user', content: '继续' },
    ],
  },
  {
    name: 'a reply without text, its output spent on reasoning, explains itself and is charged',
    reply: {
      content: '  ',
      finish_reason: 'length',
      charge_cny: 0.03,
      usage: { prompt_tokens: 90, completion_tokens: 512, total_tokens: 602, completion_tokens_details: { reasoning_tokens: 512 } },
    },
    assistant: null,
    note: '本轮没有正文返回：模型自身的输出上限被推理过程占满（推理 512 token）。把问题拆短或重发一次通常即可。',
    toast: { kind: 'err', text: '本轮没有正文：模型自身的输出上限被推理过程占满（推理 512 token）' },
    total: '¥0.03',
    reloadsBalance: true,
    nextHistory: [{ role: 'user', content: `${EXAMPLE_QUESTION}\n讲讲加权分析\n继续` }],
  },
  {
    name: 'a failed call keeps the question, reports the failure and charges nothing',
    reply: { status: 503, body: { detail: { code: 'upstream_busy', message: '模型繁忙' } } },
    assistant: null,
    note: '对话失败：模型繁忙（upstream_busy）',
    toast: { kind: 'err', text: '对话失败：模型繁忙（upstream_busy）' },
    total: '¥0.00',
    reloadsBalance: false,
    nextHistory: [{ role: 'user', content: `${EXAMPLE_QUESTION}\n讲讲加权分析\n继续` }],
  },
];

for (const c of replies) {
  test(`chat: ${c.name}`, async (t) => {
    const { page, platform } = await openExampleProject(t, {
      platform: { chat: { byAgent: { chat_turn: [c.reply] } } },
    });
    await billingButton(page).filter({ hasText: '💳 余额 ¥100.00' }).waitFor();
    const balanceLoads = () => platform.requestsTo('GET', '/billing/balance').length;
    const loadsBefore = balanceLoads();

    await sendChat(page, '讲讲加权分析');
    await page.locator('.chat .sysn', { hasText: c.note }).waitFor(AI_WAIT);
    const notes = await systemNotes(page);
    assert.deepEqual(notes, [c.note]);
    const bubbles = await page.locator('.chat .msg .bub').allTextContents();
    assert.deepEqual(bubbles, [EXAMPLE_QUESTION, '讲讲加权分析', ...(c.assistant === null ? [] : [c.assistant])]);
    if (c.assistant !== null) {
      // The note comes after the reply.
      const order = await page.locator('.chat > *').evaluateAll((els) => els.map((el) => el.className));
      assert.deepEqual(order.slice(-2), ['msg', 'sysn']);
    }
    if (c.toast === null) {
      assert.equal(await page.locator('.toast.err').count(), 0);
    } else {
      await page.locator(`.toast.${c.toast.kind}`, { hasText: c.toast.text }).waitFor();
    }
    assert.equal(await projectTotal(page), c.total);
    if (c.reloadsBalance) {
      await waitFor(() => balanceLoads() > loadsBefore, { what: 'the balance to be reloaded' });
    } else {
      await sleep(300);
      assert.equal(balanceLoads(), loadsBefore, 'the balance is not reloaded');
    }
    assert.equal(await composer(page).isEnabled(), true, 'the user can send again');

    await sendChat(page, '继续');
    const sent = await aiRequestCount(platform, 'chat_turn', 2);
    assert.deepEqual(sent[1].body.messages, [{ role: 'system', content: CHAT_SYSTEM_PROMPT }, ...c.nextHistory]);
  });
}

test('a chat call sends the last 20 messages without system notes, one role in a row joined, cards by title', async (t) => {
  const confirmedDb = seededCard({
    id: 'card_db000001',
    kind: 'db_candidates',
    stage: 'routed',
    status: 'confirmed',
    title: 'C02 候选数据库 · 已确认',
    data: { database_id: 'mimic-iv', summary: 'MIMIC-IV' },
    resolvedAt: AT,
  });
  const texts = [
    ['user', '早期问题一'],
    ['assistant', '早期回答一'],
    ['user', '早期问题二'],
    ['assistant', '早期回答二'],
    ['system', '早期系统提示'],
    ['user', '早期问题三'],
    // The window: these 19 and the message sent.
    ['assistant', '窗口内第一条回答'],
    ['user', '问 A'],
    ['system', '系统提示不发送'],
    ['user', '问 B'],
    ['assistant', '答 B'],
    ['assistant', '答 B'],
    ['user', '问 C'],
    ['assistant', 'C01 澄清问答', CLOSED_C01.id],
    ['system', '阶段 intake → routed'],
    ['assistant', '答 C'],
    ['user', '问 D'],
    ['user', '问 D 补充'],
    ['assistant', '答 D'],
    ['user', '问 E'],
    ['assistant', '答 E 第一段'],
    ['assistant', '答 E 第二段'],
    ['user', '问 F'],
    ['system', '对话失败：网络不可达（network_error）'],
    ['user', '问 F 重发'],
  ];
  const { page, platform } = await openStoredProject(
    t,
    seededProject({
      stage: 'routed',
      cards: [CLOSED_C01, confirmedDb],
      messages: texts.map(([role, text, cardId], index) => message(index + 1, role, text, cardId)),
    }),
  );
  assert.equal(await page.locator('.chat .cchip').count(), 1);
  await sendChat(page, '问 G');
  const [request] = await aiRequestCount(platform, 'chat_turn', 1);
  assert.deepEqual(request.body.messages, [
    { role: 'system', content: CHAT_SYSTEM_PROMPT },
    { role: 'assistant', content: '窗口内第一条回答' },
    { role: 'user', content: '问 A\n问 B' },
    { role: 'assistant', content: '答 B' },
    { role: 'user', content: '问 C' },
    { role: 'assistant', content: 'C01 澄清问答 · 2/3 轮已确认\n答 C' },
    { role: 'user', content: '问 D\n问 D 补充' },
    { role: 'assistant', content: '答 D' },
    { role: 'user', content: '问 E' },
    { role: 'assistant', content: '答 E 第一段\n答 E 第二段' },
    { role: 'user', content: '问 F\n问 F 重发\n问 G' },
  ]);
  assert.equal(request.headers['x-desktop-dataset-compliance'], 'controlled', 'a confirmed MIMIC-IV choice is controlled');
});

// How an AI call reaches the platform: through the engine's relay, or, when
// the engine refuses the job, from the page itself (after one warning).
const routes = [
  { name: 'through the engine relay', engine: {}, direct: false },
  { name: 'directly when the engine refuses the job', engine: { relay: { refuse: 404 } }, direct: true },
];

for (const c of routes) {
  test(`chat calls go to the platform ${c.name}`, async (t) => {
    const warnings = [];
    const { page, platform, engine } = await openExampleProject(t, { engine: c.engine });
    page.on('console', (entry) => {
      if (entry.type() === 'warning' && entry.text().startsWith('[aiJobs]')) warnings.push(entry.text());
    });

    for (const [n, text] of ['第一问', '第二问'].entries()) {
      await sendChat(page, text);
      await aiRequestCount(platform, 'chat_turn', n + 1);
      await waitFor(async () => (await page.locator('.chat .msg:not(.user)').count()) === n + 1, {
        timeoutMs: AI_WAIT.timeout,
        what: `reply ${n + 1}`,
      });
    }
    assert.equal((await relaySubmissions(engine)).length, 2, 'each call is offered to the relay');

    const sent = aiRequests(platform, 'chat_turn');
    for (const request of sent) {
      assert.equal(/HeadlessChrome|Chrome/.test(request.headers['user-agent'] ?? ''), c.direct, 'who made the call');
      assert.equal(request.headers.authorization, `Bearer ${STORED_USER.token}`);
      assert.equal(request.headers['x-desktop-app-kind'], 'data_analysis_desktop');
      assert.equal(request.headers['x-desktop-agent-id'], 'chat_turn');
      assert.equal(request.headers['x-desktop-dataset-compliance'], 'open');
      assert.match(request.headers['x-desktop-call-id'], /^chat_turn-[0-9a-z]+-\d+$/);
    }
    assert.notEqual(sent[0].headers['x-desktop-call-id'], sent[1].headers['x-desktop-call-id']);
    assert.deepEqual(
      warnings,
      c.direct ? ['[aiJobs] 引擎代跑不可用（ai_jobs_unavailable HTTP 404），本次及后续改为直连平台'] : [],
    );
  });
}

// ---------------------------------------------------------------- collapsing the chat

const collapsedState = async (page) => ({
  rail: await page.locator('.chat-rail').count(),
  layout: /\bchat-collapsed\b/.test(await page.locator('.workbench').getAttribute('class')),
  pressed: await chatToggle(page).getAttribute('aria-pressed'),
  label: await chatToggle(page).textContent(),
});

const COLLAPSED = { rail: 1, layout: true, pressed: 'false', label: '💬 打开 AI 助手' };
const OPEN = { rail: 0, layout: false, pressed: 'true', label: '💬 收起 AI 助手' };

// The state the chat starts in, by window width and stored choice.
const starts = [
  { width: 1280, stored: undefined, expected: OPEN },
  { width: 1181, stored: undefined, expected: OPEN },
  { width: 1180, stored: undefined, expected: COLLAPSED },
  { width: 1000, stored: '0', expected: OPEN },
  { width: 1280, stored: '1', expected: COLLAPSED },
];

test('the chat starts collapsed in a window of 1180 px or less unless a choice is stored', async (t) => {
  for (const c of starts) {
    await t.test(`${c.width} px, stored ${c.stored ?? 'nothing'}`, async (t2) => {
      const storage = c.stored === undefined ? {} : { 'velde.chatCollapsed': c.stored };
      const { page } = await openStoredProject(t2, seededProject(), { viewport: { width: c.width, height: 800 }, storage });
      assert.deepEqual(await collapsedState(page), c.expected);
      assert.equal(await page.locator('.chat-head').count(), c.expected === OPEN ? 1 : 0);
    });
  }
});

test('collapsing or opening the chat by hand is stored, outlives a reload and wins over the window width', async (t) => {
  const { page } = await openStoredProject(t, seededProject(), { viewport: { width: 1280, height: 800 } });
  const stored = () => storedItem(page, 'velde.chatCollapsed');
  assert.deepEqual(await collapsedState(page), OPEN);
  assert.equal(await stored(), null);

  await chatToggle(page).click();
  assert.deepEqual(await collapsedState(page), COLLAPSED);
  assert.equal(await stored(), '1');
  assert.equal(await page.locator('.chat-rail').getAttribute('aria-label'), '展开 AI 助手');

  await page.reload();
  await openFromHome(page, '腰围研究');
  assert.deepEqual(await collapsedState(page), COLLAPSED, 'after a reload');

  await page.locator('.chat-rail').click();
  assert.deepEqual(await collapsedState(page), OPEN);
  assert.equal(await stored(), '0');

  await page.setViewportSize({ width: 1000, height: 800 });
  await sleep(200);
  assert.deepEqual(await collapsedState(page), OPEN, 'a narrow window keeps the chosen state');

  await page.locator('.chat-head .close').click();
  assert.deepEqual(await collapsedState(page), COLLAPSED);
  assert.equal(await stored(), '1');
  await page.setViewportSize({ width: 1400, height: 800 });
  await sleep(200);
  assert.deepEqual(await collapsedState(page), COLLAPSED, 'a wide window keeps the chosen state');
});

test('with nothing stored the chat follows the window across 1180 px until the user chooses', async (t) => {
  const { page } = await openStoredProject(t, seededProject(), { viewport: { width: 1300, height: 800 } });
  const follows = [
    [1100, COLLAPSED],
    [1300, OPEN],
    [1180, COLLAPSED],
  ];
  for (const [width, expected] of follows) {
    await page.setViewportSize({ width, height: 800 });
    await waitFor(async () => JSON.stringify(await collapsedState(page)) === JSON.stringify(expected), {
      what: `the chat at ${width} px`,
    });
  }
  assert.equal(await storedItem(page, 'velde.chatCollapsed'), null, 'following stores nothing');

  await page.locator('.chat-rail').click(); // opened by hand in a narrow window
  assert.deepEqual(await collapsedState(page), OPEN);
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.setViewportSize({ width: 1000, height: 800 });
  await sleep(200);
  assert.deepEqual(await collapsedState(page), OPEN);
});

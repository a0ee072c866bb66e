// The workspace of one project against the stand-in platform and engine: the
// clarification card (C01) through three scripted rounds to its decision, the
// stage move and the charges in the billing panel; the stage host's entries
// and stored cards it has no screen for; and the chat panel beside them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EXAMPLE_QUESTION, STORED_USER, openApp, sleep, storedItem, storedProjects, useBrowser, waitFor } from './harness.mjs';

useBrowser();

const CHAT_PATH = '/ai/v1/chat/completions';
const CHAT_SYSTEM_PROMPT = '你是数据分析助手。用中文简明回答，不要臆造数据集里的具体取值。';
const CLARIFIER_PROMPT_START = '你是临床与公共卫生研究的选题澄清助手，任务是把用户模糊的研究想法澄清成可执行的研究问题。';
const ROUND_TAIL = (r) =>
  `现在是第 ${r} 轮（共最多 3 轮）。请先更新 intent_draft，再只针对仍然不确定的地方追问，最多 4 题；` +
  '若信息已经足够确定研究问题，questions 直接给空数组。';
const LENGTH_NOTE = '上一条回复到达模型自身的输出上限被截断，可以说「继续」让它接着写。';
// An AI call goes through the engine's relay, which is polled every 1.5 s.
const AI_WAIT = { timeout: 15_000 };

// ---------------------------------------------------------------- helpers

/** The chat-completion requests the platform got, of one agent when named. */
function chatRequests(platform, agent) {
  return platform.requestsTo('POST', CHAT_PATH).filter((r) => agent === undefined || r.headers['x-desktop-agent-id'] === agent);
}

function chatRequestCount(platform, agent, count) {
  return waitFor(() => (chatRequests(platform, agent).length >= count ? chatRequests(platform, agent) : undefined), {
    timeoutMs: AI_WAIT.timeout,
    what: `${count} chat request(s) of ${agent ?? 'any agent'} at the platform`,
  });
}

async function engineSubmissions(engine) {
  return (await engine.requests()).filter((r) => r.method === 'POST' && r.url === '/local/ai/jobs');
}

const appTitle = (page) => page.locator('.apptitle');
const composer = (page) => page.locator('.composer textarea');
const sendButton = (page) => page.locator('.composer .btn.pri');
const systemNotes = (page) => page.locator('.chat .sysn').allTextContents();
const chatToggle = (page) => page.locator('.tb-right button[aria-pressed]');
const billingButton = (page) => page.locator('.tb-right button', { hasText: '💳 余额' });
const cardHeading = (page) => page.locator('.dhead h3');
const primaryButton = (page) => page.locator('.dfoot .btn.pri');
const question = (page, qid) => page.locator(`.qa[data-qid="${qid}"]`);

async function storedProject(page) {
  const [project] = await storedProjects(page);
  return project;
}

/** The billing ledger's rows under `root`, each as the texts of its cells. */
function ledgerRows(root) {
  return root
    .getByTestId('billing-ledger')
    .locator('tbody tr')
    .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
}

/** The project total as the title bar's billing button tells it. */
async function projectTotal(page) {
  const title = await billingButton(page).getAttribute('title');
  return /^本项目累计 (\S+) · 点击查看费用明细$/.exec(title)?.[1];
}

/** Signs in with a stored token and opens a new project with the example question. */
async function openExampleProject(t, options = {}) {
  const app = await openApp(t, { user: STORED_USER, ...options });
  await app.page.getByRole('button', { name: '用示例题目开始' }).click();
  await app.page.getByRole('dialog', { name: '新建项目' }).getByRole('button', { name: '创建并开始澄清' }).click();
  await appTitle(app.page).waitFor();
  return app;
}

/** Opens a project that is stored before the page loads, from the home screen. */
async function openStoredProject(t, project, options = {}) {
  const app = await openApp(t, {
    user: STORED_USER,
    ...options,
    storage: { 'velde.projects': [project], ...(options.storage ?? {}) },
  });
  await openFromHome(app.page, project.name);
  return app;
}

async function openFromHome(page, name) {
  const tile = page.locator('.proj-card', { has: page.getByRole('heading', { name }) });
  await tile.getByRole('button', { name: '打开' }).click();
  await appTitle(page).waitFor();
}

/** Types into the chat and sends with Control+Enter. */
async function sendChat(page, text) {
  await composer(page).fill(text);
  await composer(page).press('Control+Enter');
}

const AT = '2025-06-01T08:00:00.000Z';

function seededProject(fields = {}) {
  return {
    id: 'prj_seed0001',
    name: '腰围研究',
    question: EXAMPLE_QUESTION,
    stage: 'intake',
    createdAt: AT,
    updatedAt: AT,
    chargedCny: 0,
    messages: [],
    cards: [],
    decisions: [],
    ...fields,
  };
}

function seededCard(fields) {
  return {
    status: 'awaiting_user',
    blocking: true,
    allowChat: false,
    data: {},
    estCostCny: null,
    chargedCny: null,
    chargedSource: 'none',
    createdAt: AT,
    resolvedAt: null,
    ...fields,
  };
}

const message = (seq, role, text, cardId = null) => ({ seq, role, text, cardId, at: AT });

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
  await page.locator('.entry', { hasText: '开始澄清' }).click();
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
  await sleep(200);
  assert.equal(chatRequests(platform, 'intent_clarifier').length, 1, 'one click asks for nothing');
  await primaryButton(page).click();

  // Round 2: the answers of round 1 went out, numbers as typed.
  await page.locator('.chat .sysn', { hasText: '澄清进入第 2/3 轮' }).waitFor(AI_WAIT);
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
  assert.equal(chatRequests(platform, 'intent_clarifier').length, 3, 'no fourth round');

  // What the clarifier was sent, round by round.
  const sent = chatRequests(platform, 'intent_clarifier').map((r) => r.body);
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
  for (const r of chatRequests(platform, 'intent_clarifier')) {
    assert.equal(r.headers['x-desktop-dataset-compliance'], 'open');
  }
  assert.equal((await engineSubmissions(engine)).length, 3, 'every round went through the engine relay');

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
  await page.locator('.entry', { hasText: '开始澄清' }).click();
  await page.locator('.dcard', { hasText: '正在生成第 1 轮问题…' }).waitFor();
  assert.equal(await primaryButton(page).textContent(), '生成中…');
  assert.equal(await primaryButton(page).isDisabled(), true);
  assert.equal(await page.locator('.chat-blocknote').count(), 0);
  assert.equal(await composer(page).isEnabled(), true, 'C01 lets the chat go on while it generates');

  await question(page, 'q1_design').waitFor(AI_WAIT);
  await sendChat(page, '这个题目可行吗？');
  const [request] = await chatRequestCount(platform, 'chat_turn', 1);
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

test('"选数据库" and "取数规格" open no card and say that it is not built', async (t) => {
  const { page } = await openExampleProject(t);
  for (const [entry, kind] of [
    ['选数据库', 'db_candidates'],
    ['取数规格', 'dataset_spec'],
  ]) {
    await page.locator('.entry', { hasText: entry }).click();
    await page.locator('.toast', { hasText: `暂无该卡的联调实现：${kind}` }).waitFor();
    assert.equal(await page.locator('.stage-entries').count(), 1, `the entries stay after ${entry}`);
    assert.deepEqual((await storedProject(page)).cards, [], `no card after ${entry}`);
  }
});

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

// A live card of a kind without a screen, and whether it keeps the chat closed.
const storedCards = [
  {
    name: 'a blocking report card without chat',
    card: { kind: 'report_gen', stage: 'analyzed', title: 'C12 报告生成', blocking: true, allowChat: false },
    blocked: true,
  },
  {
    name: 'a blocking run card that allows chat',
    card: { kind: 'run_progress', stage: 'methods_confirmed', title: 'C10 运行进度', blocking: true, allowChat: true },
    blocked: false,
  },
  {
    name: 'a card that does not block',
    card: { kind: 'describe', stage: 'imputed', title: 'C08 描述统计', blocking: false, allowChat: false },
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
      assert.equal(chatRequests(platform).length, 0);
    } else {
      assert.equal(await page.locator('.chat-blocknote').count(), 0);
      assert.equal(await composer(page).getAttribute('placeholder'), '向 AI 提问（自由文本不改变卡片状态）…');
      await sendChat(page, '现在能聊吗？');
      await chatRequestCount(platform, 'chat_turn', 1);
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
  assert.equal(chatRequests(platform).length, 0, 'Enter alone sends nothing');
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

  const [request] = chatRequests(platform, 'chat_turn');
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
    const sent = await chatRequestCount(platform, 'chat_turn', 2);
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
  const [request] = await chatRequestCount(platform, 'chat_turn', 1);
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
      await chatRequestCount(platform, 'chat_turn', n + 1);
      await waitFor(async () => (await page.locator('.chat .msg:not(.user)').count()) === n + 1, {
        timeoutMs: AI_WAIT.timeout,
        what: `reply ${n + 1}`,
      });
    }
    assert.equal((await engineSubmissions(engine)).length, 2, 'each call is offered to the relay');

    const sent = chatRequests(platform, 'chat_turn');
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

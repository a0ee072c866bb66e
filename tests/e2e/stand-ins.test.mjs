// The stand-in engine and platform that the browser tests (and `make run`)
// rely on, checked over HTTP alone: the engine's boot-token check and CORS,
// its jobs, its AI relay to the platform, and the platform's scripting and
// the realistic agent replies of its development scenario.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { waitFor } from './harness.mjs';
import { startE2eServer, startEngine } from './serve.mjs';
import { startPlatform } from '../stand-ins/platform/platform.mjs';

async function services(t, options = {}) {
  const server = await startE2eServer(options);
  t.after(() => server.close());
  return server;
}

async function call(url, { method = 'GET', headers = {}, body } = {}) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? headers : { 'content-type': 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    // not JSON
  }
  return { status: response.status, headers: response.headers, json, text };
}

// Requests to the engine with and without its boot token.
const tokenCases = [
  { name: 'the health probe needs no token', path: '/local/health', token: 'none', status: 200 },
  { name: 'a job without a token is refused', path: '/local/jobs/job_x', token: 'none', status: 401 },
  { name: 'a job with a wrong token is refused', path: '/local/jobs/job_x', token: 'wrong', status: 401 },
  { name: 'a job with the token in the header gets through', path: '/local/jobs/job_x', token: 'header', status: 404 },
  { name: 'a relay submission without a token is refused', path: '/local/ai/jobs', method: 'POST', token: 'none', status: 401 },
  { name: 'an artifact link with the token parameter gets through', path: '/local/projects/p1/artifacts/a1?variant=thumb', token: 'query', status: 200 },
  { name: 'an artifact link with a wrong token parameter is refused', path: '/local/projects/p1/artifacts/a1?variant=thumb', token: 'wrong-query', status: 401 },
];

test('the engine checks the boot token on every /local route but the health probe', async (t) => {
  const { engine } = await services(t);
  for (const c of tokenCases) {
    const headers = { none: {}, wrong: { 'x-boot-token': 'x'.repeat(43) }, header: { 'x-boot-token': engine.token } }[c.token] ?? {};
    const query = { query: `&boot_token=${engine.token}`, 'wrong-query': '&boot_token=nope' }[c.token] ?? '';
    const answer = await call(`${engine.url}${c.path}${query}`, { method: c.method, headers, body: c.method === 'POST' ? {} : undefined });
    assert.equal(answer.status, c.status, c.name);
    if (c.status === 401) assert.equal(answer.json.detail.code, 'bad_boot_token', c.name);
  }
});

// Preflights and answers as a page of the shell's origin sends them.
// Whether a process of that id is still there.
function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}

test('the engine ends once the process that started it is gone without stopping it', async (t) => {
  const parent = spawn('sleep', ['600'], { stdio: 'ignore' });
  const parentGone = new Promise((done) => parent.once('exit', done));
  t.after(() => parent.kill('SIGKILL'));
  const engine = await startEngine({ platformApiBase: 'http://127.0.0.1:9/api', env: { TRENQ_PARENT_PID: String(parent.pid) } });
  t.after(() => engine.stop());
  assert.equal((await fetch(`${engine.url}/local/health`)).status, 200, 'it runs while its parent does');

  parent.kill('SIGKILL');
  await parentGone;
  await waitFor(() => !running(engine.pid), { what: 'the engine to end' });
  assert.match(engine.output(), new RegExp(`its parent \\(pid ${parent.pid}\\) is gone; ending`));
});

const corsCases = [
  {
    name: 'engine preflight from the shell',
    service: 'engine',
    path: '/local/ai/jobs',
    origin: 'corvanta://app',
    preflight: 'x-boot-token,content-type',
    allowed: ['x-boot-token', 'content-type'],
  },
  { name: 'engine preflight from a foreign page', service: 'engine', path: '/local/ai/jobs', origin: 'https://elsewhere.example', preflight: 'x-boot-token', allowed: null },
  {
    name: 'platform preflight of a chat completion from the shell',
    service: 'platform',
    path: '/api/ai/v1/chat/completions',
    origin: 'corvanta://app',
    preflight: 'authorization,content-type,x-desktop-agent-id,x-desktop-app-kind,x-desktop-app-version,x-desktop-call-id,x-desktop-dataset-compliance',
    allowed: ['authorization', 'content-type', 'x-desktop-agent-id', 'x-desktop-app-kind', 'x-desktop-app-version', 'x-desktop-call-id', 'x-desktop-dataset-compliance'],
  },
  { name: 'platform preflight from an opaque origin', service: 'platform', path: '/api/billing/balance', origin: 'null', preflight: 'authorization', allowed: ['authorization'] },
  { name: 'platform answer to the shell', service: 'platform', path: '/api/auth/privacy-consent', origin: 'corvanta://app', allowed: [] },
  { name: 'scripted platform failure to the shell', service: 'platform', path: '/api/billing/balance', origin: 'corvanta://app', allowed: [], status: 402 },
];

test('pages of the shell origin may call both services, others may not', async (t) => {
  const server = await services(t, {
    platformScenario: { routes: { 'GET /billing/balance': { status: 402, body: { detail: { code: 'token_balance_insufficient', message: '余额不足' } } } } },
  });
  for (const c of corsCases) {
    const base = c.service === 'engine' ? server.engine.url : server.url;
    const headers = { origin: c.origin };
    if (c.preflight) Object.assign(headers, { 'access-control-request-method': 'POST', 'access-control-request-headers': c.preflight });
    const answer = await call(`${base}${c.path}`, { method: c.preflight ? 'OPTIONS' : 'GET', headers });
    if (c.status) assert.equal(answer.status, c.status, c.name);
    if (c.allowed === null) {
      assert.equal(answer.headers.get('access-control-allow-origin'), null, c.name);
      continue;
    }
    assert.equal(answer.headers.get('access-control-allow-origin'), c.origin, c.name);
    const allowHeaders = (answer.headers.get('access-control-allow-headers') ?? '').toLowerCase().split(/,\s*/);
    for (const header of c.allowed) assert.ok(allowHeaders.includes(header), `${c.name}: ${header} allowed`);
  }
});

// Sends a relay job to the engine, as the page does, and follows it to its end.
async function relay(server, { token = 'tok_any', agent = 'intent_clarifier', timeoutS = 30, until = (job) => job.status !== 'running' } = {}) {
  const auth = { 'x-boot-token': server.engine.token };
  const submitted = await call(`${server.engine.url}/local/ai/jobs`, {
    method: 'POST',
    headers: auth,
    body: {
      kind: 'chat',
      platform_base: 'https://platform.quillmoor.top/api',
      path: '/ai/v1/chat/completions',
      headers: {
        Authorization: `Bearer ${token}`,
        'Content-Type': 'application/json',
        'X-Desktop-App-Kind': 'data_analysis_desktop',
        'X-Desktop-Agent-Id': agent,
        'X-Desktop-Call-Id': `${agent}-1`,
      },
      body: { model: 'gpt-5.6-luna', messages: [{ role: 'user', content: '腰围与冠心病' }] },
      timeout_s: timeoutS,
    },
  });
  assert.equal(submitted.status, 200, submitted.text);
  const jobId = submitted.json.job_id;
  const job = await waitFor(
    async () => {
      const state = (await call(`${server.engine.url}/local/ai/jobs/${jobId}`, { headers: auth })).json;
      return until(state) ? state : undefined;
    },
    { timeoutMs: 8_000, what: `relay job ${jobId}` },
  );
  return { jobId, job };
}

// What a relayed chat call comes back with, by what the platform does.
const relayCases = [
  {
    name: 'a scripted reply comes back charged',
    platform: { chat: { byAgent: { intent_clarifier: [{ content: '请说明人群范围', charge_cny: 0.05 }] } } },
    check: (job, platform) => {
      assert.equal(job.status, 'done');
      assert.equal(job.http_status, 200);
      assert.equal(job.result.choices[0].message.content, '请说明人群范围');
      assert.equal(job.result.quillmoor_billing.charged_cny, '0.0500');
      assert.equal(platform.state.balance.amount, 99.95);
      const [sent] = platform.requestsTo('POST', '/ai/v1/chat/completions');
      assert.equal(sent.headers.authorization, 'Bearer tok_any');
      assert.equal(sent.headers['x-desktop-agent-id'], 'intent_clarifier');
      assert.equal(sent.headers['x-desktop-app-kind'], 'data_analysis_desktop');
      assert.deepEqual(sent.body.messages, [{ role: 'user', content: '腰围与冠心病' }]);
    },
  },
  {
    name: 'a balance too low gives 402 uncharged',
    platform: { balance: { amount: 0.01, currency: 'CNY', plan: 'free' } },
    check: (job, platform) => {
      assert.equal(job.status, 'done');
      assert.equal(job.http_status, 402);
      assert.equal(job.result.detail.code, 'token_balance_insufficient');
      assert.equal(platform.state.balance.amount, 0.01);
    },
  },
  {
    name: 'an HTML error page comes back raw',
    platform: { routes: { 'POST /ai/v1/chat/completions': { status: 502, text: '<html><title>Bad Gateway</title></html>' } } },
    check: (job) => {
      assert.equal(job.status, 'done');
      assert.equal(job.http_status, 502);
      assert.deepEqual(job.result, { raw: '<html><title>Bad Gateway</title></html>' });
    },
  },
  {
    name: 'an unreachable platform is a network error',
    platform: { down: true },
    check: (job) => {
      assert.equal(job.status, 'error');
      assert.equal(job.error.code, 'network_error');
    },
  },
  {
    name: 'a platform slower than the job time-out is a time-out',
    platform: { routes: { 'POST /ai/v1/chat/completions': { hang: true } } },
    timeoutS: 1,
    check: (job) => {
      assert.equal(job.status, 'error');
      assert.equal(job.error.code, 'timeout');
      assert.ok(job.elapsed_s >= 1, `elapsed ${job.elapsed_s}`);
    },
  },
];

for (const c of relayCases) {
  test(`the engine relays an AI call to the platform: ${c.name}`, async (t) => {
    const server = await services(t, { platformScenario: c.platform });
    const { job } = await relay(server, { timeoutS: c.timeoutS });
    c.check(job, server.platform);
  });
}

test('the relay can be refused, lose its jobs, and cancel a job before it reaches the platform', async (t) => {
  const server = await services(t, { engineScenario: { relay: { holdMs: 600 } } });
  const auth = { 'x-boot-token': server.engine.token };
  const { jobId } = await relay(server, { until: () => true });
  const cancelled = await call(`${server.engine.url}/local/ai/jobs/${jobId}`, { method: 'DELETE', headers: auth });
  assert.equal(cancelled.json.status, 'cancelled');
  await new Promise((done) => setTimeout(done, 800));
  assert.equal((await call(`${server.engine.url}/local/ai/jobs/${jobId}`, { headers: auth })).json.status, 'cancelled');
  assert.deepEqual(server.platform.requestsTo('POST', '/ai/v1/chat/completions'), [], 'the platform was never called');

  await server.engine.setScenario({ relay: { lose: true } });
  assert.equal((await call(`${server.engine.url}/local/ai/jobs/${jobId}`, { headers: auth })).status, 404);

  await server.engine.setScenario({ relay: { refuse: 404 } });
  const refused = await call(`${server.engine.url}/local/ai/jobs`, { method: 'POST', headers: auth, body: {} });
  assert.equal(refused.status, 404);
});

// Engine jobs of project operations, by their script: what successive polls
// read (status and progress), whether the job is cancelled after the first.
const jobCases = [
  {
    name: 'runs for the default number of polls without a script, then succeeds with a new dataset',
    op: 'impute/execute',
    script: {},
    polls: [['running', 0], ['running', 0.33], ['running', 0.66], ['succeeded', 1], ['succeeded', 1]],
    final: (job) => assert.match(job.result.output_dataset_id, /^ds_imputed_[a-z0-9]{8}$/),
  },
  {
    name: 'fails with its scripted error',
    op: 'describe',
    script: { polls: 1, error: { code: 'too_few_rows', message: '样本量不足' } },
    polls: [['running', 0], ['failed', 0], ['failed', 0]],
    final: (job) => {
      assert.deepEqual(job.error, { code: 'too_few_rows', message: '样本量不足' });
      assert.equal(job.result, null);
    },
  },
  {
    name: 'is cancelled while it runs and stays cancelled',
    op: 'report',
    script: { polls: 2 },
    cancel: true,
    polls: [['running', 0], ['cancelled', 0], ['cancelled', 0]],
    final: (job) => assert.equal(job.result, null),
  },
];

test('engine jobs step with each poll, end as scripted and can be cancelled', async (t) => {
  const ops = Object.fromEntries(jobCases.map((c) => [c.op, c.script]));
  const { engine } = await services(t, { engineScenario: { projects: { ops } } });
  const auth = { 'x-boot-token': engine.token };
  const poll = async (jobId) => (await call(`${engine.url}/local/jobs/${jobId}`, { headers: auth })).json;
  for (const c of jobCases) {
    const started = await call(`${engine.url}/local/projects/prj_e2e/${c.op}`, { method: 'POST', headers: auth, body: { dataset_id: 'ds_raw' } });
    const { job_id: jobId } = started.json;
    const seen = [];
    let job = null;
    for (let i = 0; i < c.polls.length; i += 1) {
      job = await poll(jobId);
      seen.push([job.status, job.progress]);
      if (c.cancel && i === 0) await call(`${engine.url}/local/jobs/${jobId}`, { method: 'DELETE', headers: auth });
    }
    assert.deepEqual(seen, c.polls, c.name);
    c.final(job);
  }
  const project = (await call(`${engine.url}/local/projects/prj_e2e`, { headers: auth })).json;
  assert.deepEqual(project.datasets.map((d) => d.kind), ['imputed'], 'only the finished imputation added a dataset');
});

test('engine jobs held by the scenario read running however often they are polled, and go on once let go', async (t) => {
  const { engine } = await services(t, { engineScenario: { projects: { ops: { describe: { polls: 1 } } }, jobs: { hold: true } } });
  const auth = { 'x-boot-token': engine.token };
  const started = await call(`${engine.url}/local/projects/prj_e2e/describe`, { method: 'POST', headers: auth, body: { dataset_id: 'ds_raw' } });
  const poll = async () => (await call(`${engine.url}/local/jobs/${started.json.job_id}`, { headers: auth })).json.status;
  const held = [await poll(), await poll(), await poll()];
  await engine.setScenario({ jobs: { hold: false } });
  assert.deepEqual([...held, await poll(), await poll()], ['running', 'running', 'running', 'running', 'succeeded']);
});

test('the platform uses a reply list once per request (a pass gives its own answer), then its own behaviour, and can be rescripted', async (t) => {
  const server = await services(t, {
    platformScenario: {
      routes: {
        'GET /billing/balance': [{ status: 503, body: { detail: '维护中' } }, { pass: true }, { body: { amount: 1, plan: 'x' } }],
      },
    },
  });
  const balance = () => call(`${server.url}/api/billing/balance`, { headers: { authorization: 'Bearer tok_a' } });
  assert.deepEqual(
    [(await balance()).status, (await balance()).json.amount, (await balance()).json.amount, (await balance()).json.amount],
    [503, 100, 1, 100],
  );
  assert.equal((await call(`${server.url}/api/billing/balance`)).status, 401, 'no token, no balance');

  const rescripted = await call(`${server.url}/__platform/scenario`, { method: 'POST', body: { balance: { amount: 7 }, tokens: 'issued' } });
  assert.equal(rescripted.status, 200);
  assert.equal((await balance()).status, 401, 'only issued tokens now');
  const login = await call(`${server.url}/api/auth/login`, { method: 'POST', body: { email: 'a@b.c', password: 'p' } });
  const mine = await call(`${server.url}/api/billing/balance`, { headers: { authorization: `Bearer ${login.json.token}` } });
  assert.equal(mine.json.amount, 7);

  const log = (await call(`${server.url}/__platform/requests`)).json;
  assert.deepEqual(
    log.map((r) => `${r.method} ${r.path} ${r.status}`),
    [
      'GET /billing/balance 503',
      'GET /billing/balance 200',
      'GET /billing/balance 200',
      'GET /billing/balance 200',
      'GET /billing/balance 401',
      'GET /billing/balance 401',
      'POST /auth/login 200',
      'GET /billing/balance 200',
    ],
  );
  assert.deepEqual(log[6].body, { email: 'a@b.c', password: 'p' });
});

// The chat-completion answer of an agent under a chat scenario.
const clarifierAsks = (idea, round) => `研究想法：${idea}\n\n现在是第 ${round} 轮（共最多 3 轮）。请先更新 intent_draft`;
const agentCases = [
  {
    name: 'the clarifier asks round 1 in its JSON shape, drafting from the idea',
    chat: { agentReplies: true },
    agent: 'intent_clarifier',
    asked: clarifierAsks('睡眠时长与抑郁的关联', 1),
    check: (content) => {
      const reply = JSON.parse(content);
      assert.deepEqual(reply.questions.map((q) => [q.qid, q.kind, q.options.length]), [
        ['q1_design', 'single', 3], ['q1_population', 'multi', 4], ['q1_outcome', 'text', 0], ['q1_min_age', 'number', 0],
      ]);
      assert.deepEqual(
        [reply.intent_draft.research_question, reply.intent_draft.exposure, reply.intent_draft.outcome],
        ['睡眠时长与抑郁的关联（待确认）', '睡眠时长（待确认）', '抑郁（待确认）'],
      );
    },
  },
  {
    name: 'the clarifier asks one last question in round 3 and drops the marks from the question',
    chat: { agentReplies: true },
    agent: 'intent_clarifier',
    asked: clarifierAsks('睡眠时长与抑郁的关联', 3),
    check: (content) => {
      const reply = JSON.parse(content);
      assert.deepEqual(reply.questions.map((q) => q.qid), ['q3_subgroups']);
      assert.equal(reply.intent_draft.research_question, '睡眠时长与抑郁的关联');
    },
  },
  {
    name: 'the clarifier without an idea drafts defaults',
    chat: { agentReplies: true },
    agent: 'intent_clarifier',
    asked: clarifierAsks('（用户没有填写，请从最基础的人群与结局问起）', 1),
    check: (content) => assert.equal(JSON.parse(content).intent_draft.research_question, '待澄清的研究问题（待确认）'),
  },
  {
    name: 'the chat answers in Markdown with a hint on what was asked',
    chat: { agentReplies: true },
    agent: 'chat_turn',
    asked: '缺失值怎么处理？',
    check: (content) => assert.match(content, /^关于「缺失值怎么处理？」[^]*多重插补/),
  },
  {
    name: 'the imputation advisor picks an available method and per-column methods for reported columns only',
    chat: { agentReplies: true },
    agent: 'imputation_advisor',
    asked: [
      '缺失概览（列名；缺失率；机制提示）：',
      '- bmi（缺失 0.8%；MAR）',
      '- waist_cm（缺失 1.7%；无提示）',
      '',
      '方法目录：',
      '- IM03 多重插补（method=mice_pmm；适用 2 列；内存不足）',
      '- IM04 KNN 插补（method=knn；适用 2 列；可用）',
      '- IM05 迭代贝叶斯回归（method=iterative_bayes；适用 2 列；可用）',
    ].join('\n'),
    check: (content) => {
      const reply = JSON.parse(content);
      assert.equal(reply.method_id, 'IM04');
      assert.deepEqual(reply.per_column.map((entry) => [entry.column, entry.method_id]), [['bmi', 'IM05']]);
      assert.equal(reply.fit_scope, 'train_only');
    },
  },
  {
    name: 'the result interpreter reads a description from its aggregates',
    chat: { agentReplies: true },
    agent: 'result_interpreter',
    system: '你是流行病学/临床研究的结果解读助手。输入只有聚合统计',
    asked: [
      '分组变量：chd · 未加权 · 组别 否 / 是',
      '',
      'Table 1（每行：变量［水平］：总体；各组；p 或注）：',
      '- age：总体 47.9 (16.8)；否 46.8 (16.5)；是 64.1 (11.2)；<0.001',
      '- smoker［当前］：总体 18.6%；否 17.6%；是 21.3%；0.09',
      '',
      '相关（pearson）top：bmi–waist_cm 0.89',
    ].join('\n'),
    check: (content) => {
      const reply = JSON.parse(content);
      assert.equal(reply.headline_zh, '按 chd 分组时，1 个变量的组间差异达到统计学显著。');
      assert.deepEqual(reply.findings.map((f) => f.strength), ['strong', 'strong']);
      assert.match(reply.limitations_zh[1], /未加权/);
    },
  },
  {
    name: 'the database router explains why its first candidate leads',
    chat: { agentReplies: true },
    agent: 'database_router',
    asked: '研究问题：\nICU 乳酸\n\n候选（已按规则初排）：\n1. MIMIC-IV 3.1（mimic-iv，档位 controlled，可用性 restricted）\n2. NHANES 2017–2020（nhanes，档位 open，可用性 available）',
    check: (content) => assert.equal(content, 'MIMIC-IV 3.1的变量覆盖与题目关键词最贴合，需先完成授权自证，走模板包交付；NHANES 2017–2020与题目的匹配度较低或需要授权，列为备选。'),
  },
  {
    name: 'an agent without a reply module gets the echo',
    chat: { agentReplies: true },
    agent: 'peer_reviewer',
    asked: '写一段结论',
    check: (content) => assert.equal(content, '（stand-in 回复）写一段结论'),
  },
  {
    name: 'without agentReplies every agent gets the echo',
    chat: {},
    agent: 'intent_clarifier',
    asked: clarifierAsks('睡眠', 1),
    check: (content) => assert.match(content, /^（stand-in 回复）研究想法：睡眠/),
  },
  {
    name: 'a scripted reply wins over the agent module',
    chat: { agentReplies: true, byAgent: { chat_turn: [{ content: '脚本回复' }] } },
    agent: 'chat_turn',
    asked: '你好',
    check: (content) => assert.equal(content, '脚本回复'),
  },
];

for (const c of agentCases) {
  test(`platform chat: ${c.name}`, async (t) => {
    const running = await startPlatform({ scenario: { chat: c.chat } });
    t.after(() => running.close());
    const answer = await call(`${running.apiBase}/ai/v1/chat/completions`, {
      method: 'POST',
      headers: { authorization: 'Bearer tok_any', 'x-desktop-agent-id': c.agent },
      body: { model: 'gpt-5.6-luna', messages: [{ role: 'system', content: c.system ?? '系统' }, { role: 'user', content: c.asked }] },
    });
    assert.equal(answer.status, 200, answer.text);
    c.check(answer.json.choices[0].message.content);
  });
}

// One round of the clarification card's conversation: the idea, the previous round's answers, the round.
function clarifierRound(idea, round, previous = []) {
  const lines = [`研究想法：${idea}`];
  if (previous.length) lines.push('', '上一轮问答：', ...previous.map(([qid, answer]) => `- ${qid}｜题干 → ${answer}`));
  lines.push('', `现在是第 ${round} 轮（共最多 3 轮）。请先更新 intent_draft，再只针对仍然不确定的地方追问，最多 4 题；`);
  return { model: 'gpt-5.6-luna', messages: [{ role: 'system', content: '系统' }, { role: 'user', content: lines.join('\n') }] };
}

test("the development clarifier builds each round's draft on every answer so far and confirms nothing it marks as open", async (t) => {
  const running = await startPlatform({ scenario: { chat: { agentReplies: true } } });
  t.after(() => running.close());
  const draftOf = async (body) => {
    const answer = await call(`${running.apiBase}/ai/v1/chat/completions`, {
      method: 'POST',
      headers: { authorization: 'Bearer tok_any', 'x-desktop-agent-id': 'intent_clarifier' },
      body,
    });
    return JSON.parse(answer.json.choices[0].message.content).intent_draft;
  };
  const idea = '美国成人腰围与自报冠心病的加权关联';
  const round1 = [['q1_design', '横断面（单一时点的关联）'], ['q1_population', '成年人（≥18 岁）、女性'], ['q1_outcome', '自报医生诊断的冠心病'], ['q1_min_age', '45']];
  const round2 = [['q2_exposure_scale', '连续变量'], ['q2_covariates', '年龄、吸烟'], ['q2_weights', '用户跳过，请替他给出默认假设']];

  await draftOf(clarifierRound(idea, 1));
  const second = await draftOf(clarifierRound(idea, 2, round1));
  const third = await draftOf(clarifierRound(idea, 3, round2));
  assert.equal(second.population, '成年人（≥18 岁）、女性，45 岁及以上');
  assert.deepEqual(third, {
    research_question: idea,
    population: '成年人（≥18 岁）、女性，45 岁及以上',
    exposure: '美国成人腰围（连续变量）',
    outcome: '自报医生诊断的冠心病',
    design: '横断面（单一时点的关联），调整年龄、吸烟',
  });

  // A new conversation about the same idea starts from nothing again.
  await draftOf(clarifierRound(idea, 1));
  const fresh = await draftOf(clarifierRound(idea, 3, round2));
  assert.deepEqual([fresh.population, fresh.design], ['研究想法所指的成年人群', '横断面关联分析，调整年龄、吸烟']);
  assert.ok(Object.values(fresh).every((text) => !text.includes('（待确认）')), 'the last round marks nothing as open');
});

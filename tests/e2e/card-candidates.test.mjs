// The database candidates card (C02) against the stand-in platform: the
// parallel loads, the ranking and its tiles, the router's rationale and its
// charge, confirming (decision, tier, stage), "none fits", and bad answers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { STORED_USER, useBrowser, waitFor } from './harness.mjs';
import {
  AI_WAIT,
  AT,
  RESTRICTED_RIGHTS,
  aiRequests,
  openStoredProject,
  seededCard,
  seededProject,
  startEntry,
  storedProject,
  storedProjectWhen,
} from './pages.mjs';

useBrowser();

const WAIST = '美国成人腰围与自报冠心病的加权关联';
const SEPSIS = 'ICU 重症脓毒患者入科乳酸与住院死亡';

const CLARIFIED = { seq: 1, at: AT, cardType: 'clarify_qa', stage: 'intake', source: 'ai', choice: {}, rationale: '第一轮澄清结论', chargedCny: null };
const project = (question) => seededProject({ question, stage: 'routed', decisions: [CLARIFIED] });

// Signs in, opens the stored project and starts "选数据库"; `ready` waits for what the card shows first.
async function openCandidates(t, question, platform = {}, ready = (page) => page.getByTestId(/^candidate-/).first()) {
  const app = await openStoredProject(t, project(question), { platform });
  await startEntry(app.page, '选数据库');
  await ready(app.page).waitFor();
  return app;
}

const tile = (page, id) => page.getByTestId(`candidate-${id}`);
// The tile's button is its header.
const tileButton = (page, id) => tile(page, id).locator('[role="button"]');
const footer = (page) => page.locator('.dfoot');
const stored = storedProject;
const c02 = (p) => p.cards.find((card) => card.kind === 'db_candidates');

test('three tiles from four parallel loads; a tile whose templates failed cannot be chosen', async (t) => {
  const { page, platform } = await openCandidates(t, WAIST, {
    research: { templateFailures: { nhanes: { status: 503, body: { detail: { code: 'tpl_down', message: '模板服务维护中' } } } } },
  });
  assert.deepEqual(await page.getByTestId(/^candidate-/).evaluateAll((els) => els.map((el) => el.dataset.testid)), [
    'candidate-nhanes',
    'candidate-arxiv-metadata',
    'candidate-aging-cohorts',
  ]);
  for (const path of ['/research/databases', '/research/entitlements', '/pricing/sheet', '/research/authorizations']) {
    const [request] = platform.requestsTo('GET', path);
    assert.equal(request.headers.authorization, `Bearer ${STORED_USER.token}`, path);
  }
  const templates = platform.requestsTo('GET', '/research/datasets/templates').map((r) => r.query.database_id);
  assert.deepEqual(templates.sort(), ['aging-cohorts', 'arxiv-metadata', 'nhanes']);

  const failed = tile(page, 'nhanes');
  assert.equal(await tileButton(page, 'nhanes').getAttribute('aria-disabled'), 'true');
  assert.match(await failed.textContent(), /模板端点读取失败：模板服务维护中（tpl_down）/);
  assert.equal(await tileButton(page, 'arxiv-metadata').getAttribute('aria-pressed'), 'true');
  await failed.click({ force: true });
  assert.equal(c02(await stored(page)).data.selected, 'arxiv-metadata');

  // Keyboard: Tab to the third tile and press Space.
  await tileButton(page, 'aging-cohorts').focus();
  await page.keyboard.press('Space');
  await waitFor(async () => c02(await stored(page)).data.selected === 'aging-cohorts', { what: 'the keyboard choice stored' });
});

test('the router rationale replaces the rules text and its charge is booked on the card and the project', async (t) => {
  const reply = { content: 'NHANES 的体测与问卷最贴合腰围题目，其余为备选。', charge_cny: 0.07 };
  const { page, platform } = await openCandidates(t, WAIST, { chat: { byAgent: { database_router: [reply] } } });
  const rationale = page.getByTestId('candidates-rationale');
  await page.getByText(reply.content).waitFor(AI_WAIT);
  assert.match(await rationale.textContent(), /^database_router/);
  const [call] = aiRequests(platform, 'database_router');
  assert.equal(call.headers['x-desktop-dataset-compliance'], 'open');
  assert.match(call.body.messages[1].content, /^研究问题：\n美国成人腰围与自报冠心病的加权关联\n澄清结论：第一轮澄清结论\n\n候选（已按规则初排）：\n1\. NHANES 2017–2020（nhanes，档位 open，可用性 available）/);
  const saved = await waitFor(async () => {
    const p = await stored(page);
    return c02(p).chargedCny === 0.07 ? p : undefined;
  }, { what: 'the router charge stored' });
  assert.equal(saved.chargedCny, 0.07);
  assert.equal(c02(saved).chargedSource, 'ledger');
  assert.equal(c02(saved).data.rationale_source, 'ai');
});

test('confirming a controlled database that needs no authorization sets the tier to controlled and hands it to C03', async (t) => {
  const granted = {
    database_id: 'mimic-iv',
    tier: 'controlled',
    controlled_authorization_required: false,
    templates: [{ template_id: 'm1', delivery_mode: 'rows' }],
  };
  const catalogue = {
    databases: [{ database_id: 'mimic-iv', display_name: 'MIMIC-IV 3.1', availability: { status: 'ready' } }, { database_id: 'nhanes', display_name: 'NHANES', availability: { status: 'available' } }],
  };
  const { page } = await openCandidates(t, SEPSIS, { research: { databases: catalogue, templates: { 'mimic-iv': granted } } });
  const use = footer(page).getByRole('button', { name: '用这个库', exact: true });
  await use.click();
  await footer(page).getByRole('button', { name: '再点一次确认' }).first().click();
  await page.locator('.entry', { hasText: '取数规格' }).waitFor();
  const saved = await stored(page);
  assert.equal(saved.stage, 'routed');
  assert.deepEqual(c02(saved).data.tier, 'controlled');
  assert.equal(c02(saved).status, 'confirmed');
  assert.deepEqual(saved.decisions.at(-1).choice, {
    primary_db: 'mimic-iv',
    tier: 'controlled',
    delivery_mode: 'rows',
    rejected: [{ db: 'nhanes', reason: '与题目匹配度次于所选库' }],
  });
  assert.match(saved.messages.at(-1).text, /^已选定数据来源 MIMIC-IV 3\.1（mimic-iv）· 档位 controlled · 交付 rows/);

  // The stage host hands over to C03, which takes the confirmed database.
  await startEntry(page, '取数规格');
  const c03 = await waitFor(async () => (await stored(page)).cards.find((card) => card.kind === 'dataset_spec'), { what: 'the C03 card' });
  assert.equal(c03.data.database_id, 'mimic-iv');
});

test('"都不合适 → 回 C01" closes the card as rejected and leaves the stage', async (t) => {
  const { page } = await openCandidates(t, WAIST);
  await footer(page).getByRole('button', { name: '都不合适 → 回 C01' }).click();
  await footer(page).getByRole('button', { name: '再点一次确认' }).click();
  await page.locator('.entry', { hasText: '开始澄清' }).waitFor();
  const saved = await stored(page);
  assert.equal(saved.stage, 'routed');
  assert.equal(c02(saved).status, 'rejected');
  assert.deepEqual(saved.decisions.at(-1).choice.primary_db, null);
  assert.equal(saved.decisions.at(-1).rationale, '候选库均不匹配，回到选题澄清（C01）重述问题');
  assert.equal(saved.messages.at(-1).text, '已放弃本轮候选：请回到「开始澄清（C01）」重述研究问题后再选库。');
});

const BAD_CATALOGUES = [
  ['an HTML error page', { status: 502, text: '<html><head><title>Bad Gateway</title></head><body>nginx</body></html>' }, /平台暂时不可用（HTTP 502 · Bad Gateway）/],
  ['a 2xx without the list', { status: 200, body: { items: [] } }, /库目录返回格式不符：缺少 databases 列表/],
];
for (const [name, reply, message] of BAD_CATALOGUES) {
  test(`a catalogue answered with ${name} shows a clear message, and "重试" loads again`, async (t) => {
    const { page } = await openCandidates(t, WAIST, { routes: { 'GET /research/databases': [reply] } }, (p) => p.locator('.errbox'));
    const box = page.locator('.errbox');
    assert.match(await box.textContent(), message);
    await box.getByRole('button', { name: '重试' }).click();
    await tile(page, 'nhanes').waitFor();
  });
}

test('an empty catalogue says so in the card', async (t) => {
  const empty = (page) => page.getByText('库目录没有返回任何候选，请重试或回 C01 重述问题。');
  const { platform } = await openCandidates(t, WAIST, { research: { databases: { databases: [] } } }, empty);
  assert.equal(aiRequests(platform).length, 0);
});

const APPROVED_MIMIC = {
  authorization_id: 'authz_old',
  database_id: 'mimic-iv',
  status: 'approved',
  credential_kind: 'physionet_dua',
  submitted_at: '2025-01-02T08:00:00Z',
  reviewed_at: '2025-01-03T08:00:00Z',
  expires_at: '2026-01-03T08:00:00Z',
};

test('rights that say restricted win over an approved record: the database needs a new attestation', async (t) => {
  const { page } = await openCandidates(t, SEPSIS, {
    research: { authorizations: { authorizations: [APPROVED_MIMIC] } },
    routes: { 'GET /research/entitlements': RESTRICTED_RIGHTS },
  });
  const mimic = tile(page, 'mimic-iv');
  assert.equal(await tileButton(page, 'mimic-iv').getAttribute('aria-pressed'), 'true');
  assert.equal(await mimic.getByTestId('cand-derived').textContent(), 'restricted');
  await footer(page).getByRole('button', { name: '凭证自证 → C02a' }).waitFor();
  assert.equal(await footer(page).getByRole('button', { name: /^用这个库/ }).count(), 0);
  const candidate = c02(await stored(page)).data.candidates.find((c) => c.database_id === 'mimic-iv');
  assert.deepEqual([candidate.derived, candidate.availability_status, candidate.authz.status], ['restricted', 'restricted', 'approved']);
});

test('an approval is announced once its rights follow: restricted for two polls, then ready L5 at the third', async (t) => {
  const submittedAt = new Date().toISOString();
  const pendingMimic = {
    database_id: 'mimic-iv', display_name: 'MIMIC-IV 3.1', tier: 'controlled', authorization_required: true, rows_delivery_enabled: false,
    delivery_mode: 'template_only', availability_status: 'restricted', availability_reason: 'database_entitlement_required',
    entitlement_status: 'pending', permission: 'L1', derived: 'pending', blocked_reasons: ['database_entitlement_required'],
    authz: { authorization_id: 'authz_new', status: 'pending', submitted_at: submittedAt, reviewed_at: null, review_note: null, expires_at: null },
    templates_error: null, reason: 'ICU 级电子病历', cost_text: '待 C03 报价（模板包）', cost_sub: '', cost_free: false,
  };
  const card = seededCard({
    id: 'card_c02', kind: 'db_candidates', stage: 'routed', title: 'C02 数据库候选',
    data: { question: SEPSIS, candidates: [pendingMimic], selected: 'mimic-iv', error: null, rationale: '', rationale_source: 'rules', summary: '候选 1 个' },
  });
  const approved = { ...APPROVED_MIMIC, authorization_id: 'authz_new', submitted_at: submittedAt };
  const { page, platform } = await openStoredProject(t, seededProject({ question: SEPSIS, stage: 'routed', cards: [card] }), {
    platform: {
      research: { authorizations: { authorizations: [approved] } },
      routes: { 'GET /research/entitlements': [RESTRICTED_RIGHTS, RESTRICTED_RIGHTS] },
    },
  });
  const refresh = footer(page).getByRole('button', { name: '刷新授权状态' });
  const approvals = (p) => p.messages.filter((m) => m.text.includes('授权已通过'));
  // Each poll reads the records and the rights; the button is offered again once its snapshot is handled.
  for (const poll of [1, 2]) {
    await waitFor(() => platform.requestsTo('GET', '/research/entitlements').length === poll, { what: `poll ${poll}` });
    await refresh.waitFor();
    assert.equal(await refresh.isEnabled(), true);
    const saved = await stored(page);
    assert.deepEqual(approvals(saved), [], `no announcement at poll ${poll}`);
    assert.equal(c02(saved).data.candidates[0].derived, 'pending');
    await footer(page).getByRole('button', { name: /^审核中（已提交 / }).waitFor();
    await refresh.click();
  }
  const saved = await storedProjectWhen(page, (p) => approvals(p).length > 0);
  assert.deepEqual(approvals(saved).map((m) => [m.text, m.cardId]), [['MIMIC-IV 3.1 授权已通过（有效至 2026/01/03），可继续选库：模板包交付。', 'card_c02']]);
  assert.equal(platform.requestsTo('GET', '/research/entitlements').length, 3);
  assert.equal(platform.requestsTo('GET', '/research/authorizations').length, 3);
  const mimic = c02(saved).data.candidates[0];
  assert.deepEqual([mimic.derived, mimic.availability_status, c02(saved).data.selected], ['ready_L5', 'ready', 'mimic-iv']);
  await footer(page).getByRole('button', { name: '用这个库（模板包）' }).waitFor();
  assert.equal(await footer(page).getByRole('button', { name: '凭证自证 → C02a' }).count(), 0);
});

test('a controlled candidate that needs an attestation leaves its price to the quote endpoint', async (t) => {
  const { page } = await openCandidates(t, SEPSIS);
  const mimic = tile(page, 'mimic-iv');
  assert.equal(await mimic.getByTestId('cand-cost').textContent(), '待 C03 报价（模板包）');
  await mimic.getByText('模板包为零行数据，包体极小；最终金额以 C03 报价接口返回值为准。', { exact: true }).waitFor();
});

test('"重新读取" reads again only the sources that failed, keeps the pick and makes no second paid ranking', async (t) => {
  const down = { status: 503, body: { detail: { code: 'down', message: '维护中' } } };
  const reply = { content: 'NHANES 最贴合腰围题目，其余为备选。', charge_cny: 0.07 };
  const { page, platform } = await openCandidates(t, WAIST, {
    routes: { 'GET /research/entitlements': [down], 'GET /research/authorizations': [down] },
    chat: { byAgent: { database_router: [reply] } },
  });
  const note = page.getByTestId('candidates-source-errors');
  assert.match(await note.textContent(), /数据权限读取失败：维护中（down）.*授权记录读取失败：维护中（down）/);
  await page.getByText(reply.content).waitFor(AI_WAIT);
  await storedProjectWhen(page, (p) => c02(p).chargedCny === 0.07);
  assert.equal(await tile(page, 'nhanes').getByTestId('cand-derived').textContent(), 'ready · 权限未知');
  await tile(page, 'arxiv-metadata').click();

  await note.getByRole('button', { name: '重新读取' }).click();
  await note.waitFor({ state: 'detached' });
  assert.equal(await tile(page, 'nhanes').getByTestId('cand-derived').textContent(), 'ready_L5');
  const saved = await stored(page);
  assert.equal(c02(saved).data.selected, 'arxiv-metadata');
  assert.deepEqual(c02(saved).data.source_errors, {});
  assert.equal(c02(saved).data.rationale, reply.content);
  assert.equal(c02(saved).chargedCny, 0.07);
  assert.equal(saved.chargedCny, 0.07);
  const count = (method, path) => platform.requestsTo(method, path).length;
  assert.deepEqual(
    [count('GET', '/research/entitlements'), count('GET', '/research/authorizations'), count('GET', '/research/databases'), count('GET', '/research/datasets/templates')],
    [2, 2, 1, 3],
  );
  assert.equal(aiRequests(platform, 'database_router').length, 1);
});

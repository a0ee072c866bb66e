// The authorization card (C02a) against the stand-in platform: the local
// checks of the attestation form, the evidence upload, what is sent (the
// credential number's digest only), the platform's refusals, and the review
// followed to approval or rejection and stopped when the project is left.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { STORED_USER, openApp, useBrowser, waitFor } from './harness.mjs';
import { AI_WAIT, RESTRICTED_RIGHTS, devScenario, openFromHome, reloadAndReopen, seededCard, seededProject, startEntry, storedProject, storedProjectWhen } from './pages.mjs';

useBrowser();

const NUMBER = 'lin-physio-7788';
const DIGEST = createHash('sha256').update(NUMBER).digest('hex');
const NEXT_YEAR = `${new Date().getFullYear() + 1}-06-30`;
const PDF = { name: 'scan.PDF', mimeType: '', buffer: Buffer.from('%PDF-1.4 stand-in evidence') };

const project = seededProject({ question: 'ICU 重症脓毒患者入科乳酸与住院死亡', stage: 'routed' });

const stored = storedProject;
const cardOf = (p, kind) => p.cards.findLast((card) => card.kind === kind);

// Signs in, starts "选数据库" and opens the attestation form of MIMIC-IV.
async function openForm(t, platform = {}, beforeLoad = async () => {}, seeded = project) {
  const app = await openApp(t, { user: STORED_USER, platform, storage: { 'velde.projects': [seeded] }, path: null });
  await beforeLoad(app.page);
  await app.page.goto(app.url);
  const { page } = app;
  await openFromHome(page, seeded.name);
  await startEntry(page, '选数据库');
  await page.getByRole('button', { name: '凭证自证 → C02a' }).click();
  await page.getByText('承诺声明 · 0 / 5 须全部勾选').waitFor();
  return app;
}

async function upload(page, file = PDF) {
  // An 11 MiB file takes a while to hand to a busy browser.
  await page.locator('#authz-evidence').setInputFiles(file, { timeout: 30_000 });
}

async function fill(page, { number = NUMBER, validUntil = NEXT_YEAR } = {}) {
  await page.locator('#authz-holder_name').fill('林研究员');
  await page.locator('#authz-institution').fill('协和医院');
  if (number !== null) await page.locator('#authz-credential').fill(number);
  await page.locator('#authz-valid').fill(validUntil);
  await upload(page);
  await page.getByTestId('evidence-box').getByText('已上传', { exact: true }).waitFor();
  for (const box of await page.locator('.dbody .ck input').all()) await box.check();
}

// The button names what the database delivers: rows where the platform has opened rows delivery, else the template package.
async function submit(page, { rows = false } = {}) {
  await page.getByRole('button', { name: rows ? '提交自证以获取行级数据' : '提交授权自证（用于模板包交付）' }).click();
  await page.getByRole('button', { name: '再次点击确认 · 4s' }).click();
}

const attestations = (platform) => platform.requestsTo('POST', '/research/authorizations');

test('the form refuses an 11 MiB file and a past expiry locally, and takes scan.PDF sent without a type', async (t) => {
  const { page, platform } = await openForm(t);
  await upload(page, { name: 'big.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(11 * 1024 * 1024) });
  await page.getByText('文件 11,534,336 B 超过上限 10 MB（10,485,760 B；413 evidence_file_too_large，本地拒收）').waitFor();
  assert.equal(platform.requestsTo('POST', '/research/authorizations/uploads').length, 0);

  await fill(page, { validUntil: '2001-01-01' });
  const [sent] = platform.requestsTo('POST', '/research/authorizations/uploads');
  assert.deepEqual(sent.body.fields.map((f) => [f.name, f.filename]), [['file', 'scan.PDF']]);
  await page.getByRole('button', { name: '提交授权自证（用于模板包交付）' }).click();
  await page.getByText('凭证已过期（422 credential_expired，本地拒交）：有效期不得早于今日').waitFor();
  assert.equal(attestations(platform).length, 0);
});

test('an approved review: only the digest leaves the page, the card confirms and C02 uses the database', async (t) => {
  const { page, platform, engine } = await openForm(t, { research: { review: { outcome: 'approved', afterPolls: 2 } } });
  await fill(page);
  await submit(page);
  await page.getByText('SLA 进度').waitFor();
  const [request] = attestations(platform);
  assert.equal(request.body.databases[0].credential_reference, DIGEST);
  assert.equal(request.body.databases[0].evidence.client, 'data_analysis_desktop/0.1.0 C02a');
  assert.equal(request.body.attestation, true);

  await page.getByRole('button', { name: '立即刷新' }).click();
  await page.getByTestId('candidate-mimic-iv').waitFor();
  let saved = await stored(page);
  assert.equal(cardOf(saved, 'authorization_attest').status, 'confirmed');
  assert.equal(cardOf(saved, 'db_candidates').data.selected, 'mimic-iv');
  assert.equal(await page.getByTestId('candidate-mimic-iv').getByTestId('cand-derived').textContent(), 'ready_L5');

  await page.getByRole('button', { name: '用这个库（模板包）' }).click();
  await page.getByRole('button', { name: '再点一次确认' }).first().click();
  await page.locator('.entry', { hasText: '取数规格' }).waitFor();
  saved = await stored(page);
  assert.equal(cardOf(saved, 'db_candidates').data.tier, 'controlled');
  assert.equal(saved.decisions.at(-1).choice.delivery_mode, 'template_only');

  // The number typed in the form is nowhere: no request of either stand-in, no stored value.
  const engineRequests = await engine.requests();
  const logged = JSON.stringify([platform.requests, engineRequests]);
  assert.ok(logged.includes(DIGEST));
  assert.ok(!logged.includes(NUMBER), 'a request carried the credential number');
  const storage = await page.evaluate(() => Object.entries(window.localStorage).map(([k, v]) => `${k}=${v}`).join('\n'));
  assert.ok(storage.includes(DIGEST));
  assert.ok(!storage.includes(NUMBER), 'the page stored the credential number');
});

test('an approved record waits in the pending view until the rights follow, then the card confirms once', async (t) => {
  // The first rights read is the candidates card's own; the pending view's first two polls find them restricted.
  const { page, platform } = await openForm(t, {
    research: { review: { outcome: 'approved', afterPolls: 1 } },
    routes: { 'GET /research/entitlements': [{ pass: true }, RESTRICTED_RIGHTS, RESTRICTED_RIGHTS] },
  });
  await fill(page);
  await submit(page);
  const refresh = page.getByRole('button', { name: '立即刷新' });
  const approvals = (p) => p.messages.filter((m) => m.text.includes('授权已通过'));
  for (const poll of [1, 2]) {
    await waitFor(() => platform.requestsTo('GET', '/research/entitlements').length === poll + 1, { what: `poll ${poll}` });
    // The button is offered again once the poll's snapshot is handled.
    await refresh.waitFor();
    assert.equal(await refresh.isEnabled(), true);
    const saved = await stored(page);
    assert.equal(platform.state.authorizations[0].status, 'approved');
    assert.deepEqual(approvals(saved), [], `no announcement at poll ${poll}`);
    assert.deepEqual([cardOf(saved, 'authorization_attest').status, cardOf(saved, 'authorization_attest').data.mode], ['awaiting_user', 'pending']);
    assert.equal(cardOf(saved, 'db_candidates').data.candidates.find((c) => c.database_id === 'mimic-iv').derived, 'pending');
    await page.getByText('SLA 进度').waitFor();
    await refresh.click();
  }
  const saved = await storedProjectWhen(page, (p) => approvals(p).length > 0);
  assert.equal(platform.requestsTo('GET', '/research/entitlements').length, 4);
  assert.deepEqual(approvals(saved).map((m) => m.cardId), [cardOf(saved, 'authorization_attest').id]);
  assert.equal(cardOf(saved, 'authorization_attest').status, 'confirmed');
  assert.equal(cardOf(saved, 'db_candidates').data.candidates.find((c) => c.database_id === 'mimic-iv').derived, 'ready_L5');
  await page.getByRole('button', { name: '用这个库（模板包）' }).waitFor();
});

const refusal = (status, code, more = {}) => [{ status, body: { detail: { code, message: code, ...more } } }];

test('a 409 turns the card into the pending view, keeping the digest, and the candidates show pending', async (t) => {
  const { page } = await openForm(t, { routes: { 'POST /research/authorizations': refusal(409, 'authorization_pending_exists') } });
  await fill(page);
  await submit(page);
  await page.getByText('SLA 进度').waitFor();
  const saved = await stored(page);
  const card = cardOf(saved, 'authorization_attest');
  assert.equal(card.data.mode, 'pending');
  assert.equal(card.data.authorization_id, null);
  assert.equal(card.data.credential_sha256, DIGEST);
  assert.equal(cardOf(saved, 'db_candidates').data.candidates.find((c) => c.database_id === 'mimic-iv').derived, 'pending');
});

test('a 422 names the kind the database requires and corrects it', async (t) => {
  const { page } = await openForm(t, {
    routes: { 'POST /research/authorizations': refusal(422, 'credential_kind_not_allowed_for_database', { expected_credential_kind: 'seer_agreement' }) },
  });
  await fill(page);
  await submit(page);
  await page.locator('.errbox', { hasText: '凭证类型与库不匹配（422 credential_kind_not_allowed_for_database）：该库要求 seer_agreement，已替你改选。' }).waitFor();
  assert.equal(await page.locator('#authz-kind').inputValue(), 'seer_agreement');
  assert.equal(cardOf(await stored(page), 'authorization_attest').data.credential_kind, 'seer_agreement');
  // The typed number went with the attempt: it must be typed again.
  assert.equal(await page.locator('#authz-credential').inputValue(), '');
});

test('a 422 for missing evidence empties the evidence box and asks for a new upload', async (t) => {
  const { page } = await openForm(t, { routes: { 'POST /research/authorizations': refusal(422, 'evidence_file_required') } });
  await fill(page);
  await submit(page);
  await page.locator('.errbox', { hasText: '后端没找到证据文件（422 evidence_file_required）' }).waitFor();
  await page.getByTestId('evidence-box').getByRole('button', { name: '选择文件' }).waitFor();
  const data = cardOf(await stored(page), 'authorization_attest').data;
  assert.equal(data.evidence_file_ref, null);
  assert.equal(data.holder_name, '林研究员');
});

test('a rejection shows the note; the resubmission reuses the stored digest', async (t) => {
  const note = '证据截图看不清用户名\n请重新截图';
  const { page, platform } = await openForm(t, { research: { review: { outcome: 'rejected', afterPolls: 2, note } } });
  await fill(page);
  await submit(page);
  await page.getByRole('button', { name: '立即刷新' }).click();
  const shown = page.getByTestId('review-note');
  await shown.waitFor();
  assert.equal(await shown.textContent(), note);

  await page.getByRole('button', { name: '修正后重新提交' }).click();
  await page.getByText(`沿用上次编号 · sha256 ${DIGEST.slice(0, 8)}…`).waitFor();
  await fill(page, { number: null });
  await submit(page);
  await page.getByText('SLA 进度').waitFor();
  const sent = attestations(platform).map((r) => r.body.databases[0].credential_reference);
  assert.deepEqual(sent, [DIGEST, DIGEST]);
});

test('leaving the project stops the review polls', async (t) => {
  const { page, platform } = await openForm(t, { research: { review: { outcome: 'pending' } } }, (p) => p.clock.install());
  await fill(page);
  await submit(page);
  await page.getByText('SLA 进度').waitFor();
  const polls = () => platform.requestsTo('GET', '/research/authorizations').length;
  const before = await waitFor(() => polls() || undefined, { what: 'the first poll' });
  // The next poll is scheduled once the first has been read.
  await page.getByText(/上次检查 \d/).waitFor();
  await page.clock.fastForward('01:05');
  await waitFor(() => polls() > before, { what: 'a poll a minute later' });

  await page.getByRole('button', { name: '‹ 项目列表' }).click();
  await page.getByRole('heading', { name: '我的项目' }).waitFor();
  const left = polls();
  await page.clock.fastForward('30:00');
  await new Promise((done) => setTimeout(done, 500));
  assert.equal(polls(), left);
});

test('the development scenario walks C02 with the router rationale to an approved C02a', async (t) => {
  const { page } = await openForm(t, devScenario());
  await fill(page);
  // The development run opens rows delivery for its controlled databases.
  await submit(page, { rows: true });
  await page.getByRole('button', { name: '立即刷新' }).click();
  await page.getByTestId('candidate-mimic-iv').waitFor();
  const rationale = page.getByTestId('candidates-rationale');
  await rationale.getByText('database_router', { exact: true }).waitFor(AI_WAIT);
  assert.match(await rationale.textContent(), /^database_router MIMIC-IV 3\.1的变量覆盖与题目关键词最贴合，需先完成授权自证/);
  const saved = await stored(page);
  assert.equal(cardOf(saved, 'authorization_attest').status, 'confirmed');
  assert.ok(cardOf(saved, 'db_candidates').chargedCny > 0);
});

test('bad answers of the platform are told in Chinese and the form keeps what was entered', async (t) => {
  const { page, platform } = await openForm(t, {
    routes: {
      'POST /research/authorizations/uploads': [{ status: 200, body: { upload_id: 'upl_1' } }],
      'POST /research/authorizations': [{ status: 200, text: '<html><head><title>Maintenance</title></head></html>' }],
    },
  });
  await upload(page);
  await page.getByText('上传失败：上传答复缺少 evidence_file_ref，请重传（invalid_response）').waitFor();
  await fill(page);
  await submit(page);
  await page.locator('.errbox', { hasText: '响应不是 JSON（HTTP 200 · Maintenance）' }).waitFor();
  assert.equal(await page.locator('#authz-holder_name').inputValue(), '林研究员');
  assert.equal(await page.locator('#authz-valid').inputValue(), NEXT_YEAR);
  const data = cardOf(await stored(page), 'authorization_attest').data;
  assert.equal(data.mode, 'form');
  assert.match(data.evidence_file_ref, /^evf_/);
  // The form stays usable: the next submission goes through.
  await page.locator('#authz-credential').fill(NUMBER);
  await submit(page);
  await page.getByText('SLA 进度').waitFor();
  assert.equal(attestations(platform).length, 2);
});

test('an evidence PDF, by its name or its media type, is marked as a document, a picture as a picture', async (t) => {
  const { page } = await openForm(t);
  const box = page.getByTestId('evidence-box');
  await upload(page);
  await box.getByText('scan.PDF', { exact: true }).waitFor();
  assert.equal(await box.getByTestId('evidence-mark').textContent(), '📄');
  await upload(page, { name: 'shot.png', mimeType: 'image/png', buffer: Buffer.from('png stand-in') });
  await box.getByText('shot.png', { exact: true }).waitFor();
  assert.equal(await box.getByTestId('evidence-mark').textContent(), '🖼');
  // A PDF known by its media type alone, and after a reload from what was stored.
  await upload(page, { name: 'credential-scan', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 stand-in') });
  await box.getByText('credential-scan', { exact: true }).waitFor();
  assert.equal(await box.getByTestId('evidence-mark').textContent(), '📄');
  await reloadAndReopen(page, project.name);
  await box.getByText('credential-scan', { exact: true }).waitFor();
  assert.equal(await box.getByTestId('evidence-mark').textContent(), '📄');
});

test('the pending view shows the reference the platform masked as it came, shortened once', async (t) => {
  const { page } = await openForm(t, { research: { review: { outcome: 'pending' } } });
  await fill(page);
  await submit(page);
  // The stand-in masks the digest to its first and last six characters.
  const masked = `${DIGEST.slice(0, 6)}…${DIGEST.slice(-6)}(sha256)`;
  await page.getByText(`sha256 · ${masked}`, { exact: true }).waitFor();
});

test('an attestation answer without a positive review time keeps the review time of the card', async (t) => {
  const earlier = seededCard({
    id: 'card_c02a_old',
    kind: 'authorization_attest',
    stage: 'routed',
    status: 'superseded',
    title: 'C02a 受控库授权自证（模板包交付）',
    data: { mode: 'form', database_id: 'mimic-iv', display_name: 'MIMIC-IV 3.1', review_sla_hours: 72 },
  });
  const seeded = { ...project, cards: [earlier] };
  const { page } = await openForm(t, { research: { review: { outcome: 'pending', slaHours: 0 } } }, undefined, seeded);
  await fill(page);
  await submit(page);
  await page.getByText('SLA 进度').waitFor();
  const note = (await stored(page)).messages.findLast((m) => m.text.startsWith('已提交 MIMIC-IV 3.1 授权自证'));
  assert.match(note.text, /，预计 72 小时内完成人工审核；通过后会自动提示。$/);
});

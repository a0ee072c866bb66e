// The stand-in platform's catalogue, evidence uploads, attestations and
// scripted reviews, checked over HTTP alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startE2eServer } from './serve.mjs';

const AUTH = { authorization: 'Bearer tok_test' };
const DIGEST = 'a'.repeat(64);
const nextYear = `${new Date().getUTCFullYear() + 1}-01-01`;

async function platform(t, scenario = {}) {
  const server = await startE2eServer({ platformScenario: scenario });
  t.after(() => server.close());
  const api = `${server.url}/api`;
  const call = async (method, path, body) => {
    const isForm = body instanceof FormData;
    const response = await fetch(`${api}${path}`, {
      method,
      headers: body === undefined || isForm ? AUTH : { ...AUTH, 'content-type': 'application/json' },
      body: body === undefined ? undefined : isForm ? body : JSON.stringify(body),
    });
    return { status: response.status, json: await response.json() };
  };
  return { server, call };
}

function evidence(name, type, size) {
  const form = new FormData();
  form.append('file', new Blob([new Uint8Array(size).fill(7)], { type }), name);
  return form;
}

const attestation = (ref, fields = {}, { evidence: more = {}, ...entry } = {}) => ({
  databases: [
    {
      database_id: 'mimic-iv',
      credential_kind: 'physionet_dua',
      credential_reference: DIGEST,
      evidence: { evidence_file_ref: ref, credential_valid_until: nextYear, ...more },
      ...entry,
    },
  ],
  holder_name: '林研究员',
  institution: '协和医院',
  attestation: true,
  ...fields,
});

test('the default catalogue offers open and controlled databases, each with templates, and export prices', async (t) => {
  const { call } = await platform(t);
  const { json: catalogue } = await call('GET', '/research/databases');
  assert.deepEqual(
    catalogue.databases.map((d) => [d.database_id, d.availability.status]),
    [['nhanes', 'available'], ['arxiv-metadata', 'available'], ['aging-cohorts', 'available'], ['mimic-iv', 'restricted'], ['eicu', 'restricted'], ['seer', 'restricted']],
  );
  const tiers = {};
  for (const { database_id: id } of catalogue.databases) {
    const { json } = await call('GET', `/research/datasets/templates?database_id=${id}`);
    assert.ok(json.templates.length > 0, id);
    tiers[id] = json.tier;
  }
  assert.deepEqual(tiers, { nhanes: 'open', 'arxiv-metadata': 'open', 'aging-cohorts': 'open', 'mimic-iv': 'controlled', eicu: 'controlled', seer: 'controlled' });
  assert.equal(typeof (await call('GET', '/pricing/sheet')).json.dataset_export.per_gb_transfer_cny, 'number');
});

test('evidence uploads take the field "file", by name or type, up to 10 MiB', async (t) => {
  const { call, server } = await platform(t);
  const accepted = await call('POST', '/research/authorizations/uploads', evidence('scan.PDF', '', 2048));
  assert.equal(accepted.status, 200);
  assert.match(accepted.json.evidence_file_ref, /^evf_/);
  assert.equal(accepted.json.size_bytes, 2048);
  assert.match(accepted.json.sha256, /^[0-9a-f]{64}$/);
  assert.equal((await call('POST', '/research/authorizations/uploads', evidence('shot.bin', 'image/png', 10))).status, 200);
  assert.equal((await call('POST', '/research/authorizations/uploads', evidence('big.pdf', 'application/pdf', 10 * 1024 * 1024 + 1))).json.detail.code, 'evidence_file_too_large');
  assert.equal((await call('POST', '/research/authorizations/uploads', evidence('cv.docx', 'application/msword', 10))).status, 415);
  const [logged] = server.platform.requestsTo('POST', '/research/authorizations/uploads');
  assert.deepEqual(logged.body.fields.map((f) => [f.name, f.filename, f.type, f.size]), [['file', 'scan.PDF', 'application/octet-stream', 2048]]);
});

test('attestations are checked as the platform checks them', async (t) => {
  const { call } = await platform(t);
  const { json: upload } = await call('POST', '/research/authorizations/uploads', evidence('a.png', 'image/png', 10));
  const ref = upload.evidence_file_ref;
  const cases = [
    [attestation(ref, { attestation: false }), 403, 'attestation_required'],
    [attestation(ref, {}, { database_id: 'nhanes' }), 422, 'open_database_needs_no_authorization'],
    [attestation(ref, {}, { database_id: 'nope' }), 422, 'database_not_found'],
    [attestation(ref, {}, { credential_kind: 'seer_agreement' }), 422, 'physionet_dua'],
    [attestation(ref, {}, { credential_reference: 'lin-physio' }), 422, 'invalid_credential_reference'],
    [attestation(ref, {}, { evidence: { credential_id: 'lin-physio' } }), 422, 'plaintext_in_evidence'],
    [attestation('evf_unknown'), 422, 'evidence_file_required'],
    [attestation(ref, {}, { evidence: { credential_valid_until: '2000-01-01' } }), 422, 'credential_expired'],
  ];
  for (const [body, status, mark] of cases) {
    const answer = await call('POST', '/research/authorizations', body);
    assert.equal(answer.status, status, mark);
    const { code, reason, expected_credential_kind: expected } = answer.json.detail;
    assert.ok([code, reason, expected].includes(mark), `${mark}: ${JSON.stringify(answer.json)}`);
  }
  const made = await call('POST', '/research/authorizations', attestation(ref));
  assert.equal(made.status, 200);
  assert.equal(made.json.authorizations[0].status, 'pending');
  assert.equal(made.json.review_sla_hours, 48);
  assert.equal((await call('POST', '/research/authorizations', attestation(ref))).json.detail.code, 'authorization_pending_exists');
});

const BLOCKED = { availability: { status: 'restricted', reason: 'database_entitlement_required' }, blocked_reasons: ['database_entitlement_required', 'dataset_authorization_required'] };
const GRANTED = { availability: { status: 'ready', reason: '' }, blocked_reasons: [] };

for (const [outcome, rights, note, listed] of [['approved', ['ready', 'L5'], null, GRANTED], ['rejected', ['restricted', 'L1'], '证据模糊', BLOCKED]]) {
  test(`a scripted review turns ${outcome} after the set number of polls, and the rights and the catalogue follow`, async (t) => {
    const { call } = await platform(t, { research: { review: { outcome, afterPolls: 2, note: '证据模糊' } } });
    const { json: upload } = await call('POST', '/research/authorizations/uploads', evidence('a.png', 'image/png', 10));
    await call('POST', '/research/authorizations', attestation(upload.evidence_file_ref));
    const rightsOf = async () => {
      const { json } = await call('GET', '/research/entitlements');
      return [json.database_entitlements['mimic-iv'], json.database_permissions['mimic-iv']];
    };
    // What the catalogue lists of the database and of another controlled one.
    const catalogueOf = async () => {
      const { json } = await call('GET', '/research/databases');
      return ['mimic-iv', 'eicu'].map((id) => {
        const { availability, blocked_reasons } = json.databases.find((d) => d.database_id === id);
        return { availability, blocked_reasons };
      });
    };
    assert.deepEqual(await rightsOf(), ['pending', 'L1']);
    assert.deepEqual(await catalogueOf(), [BLOCKED, BLOCKED]);
    assert.equal((await call('GET', '/research/authorizations')).json.authorizations[0].status, 'pending');
    const [record] = (await call('GET', '/research/authorizations')).json.authorizations;
    assert.equal(record.status, outcome);
    assert.equal(record.review_note, note);
    assert.deepEqual(await rightsOf(), rights);
    assert.deepEqual(await catalogueOf(), [listed, BLOCKED]);
  });
}

test("an approval expires at the earlier of 365 days and the end of the credential's last valid day", async (t) => {
  const { call } = await platform(t, { research: { review: { outcome: 'approved', afterPolls: 1 } } });
  const day = (days) => new Date(Date.now() + days * 86_400_000).toISOString().slice(0, 10);
  const cases = [
    ['mimic-iv', day(100), () => `${day(100)}T23:59:59.999Z`],
    ['eicu', day(800), (record) => new Date(Date.parse(record.reviewed_at) + 365 * 86_400_000).toISOString()],
  ];
  for (const [databaseId, validUntil, expiry] of cases) {
    const { json: upload } = await call('POST', '/research/authorizations/uploads', evidence('a.png', 'image/png', 10));
    const made = await call('POST', '/research/authorizations', attestation(upload.evidence_file_ref, {}, { database_id: databaseId, evidence: { credential_valid_until: validUntil } }));
    assert.equal(made.status, 200, JSON.stringify(made.json));
    const record = (await call('GET', '/research/authorizations')).json.authorizations.find((r) => r.database_id === databaseId);
    assert.equal(record.status, 'approved');
    assert.equal(record.expires_at, expiry(record), `${databaseId}, valid until ${validUntil}`);
  }
});

// The stand-in platform's data-use authorizations: evidence uploads,
// attestations, the user's records and rights, and a scripted review.
//
// Scenario (under `research`):
//   authorizations  {authorizations: [...]}: records the user already has
//   entitlements    the user's rights before any review of their own (with
//                   `rowsDelivery`, ./dataset.mjs, its feature flags enable
//                   row-level delivery)
//   review          {outcome, afterPolls, note, slaHours}: a submission
//                   stays "pending" until GET /research/authorizations has
//                   been asked `afterPolls` times since it was made, then
//                   turns `outcome` ("approved", "rejected", or "pending" to
//                   stay); `note` is the reviewer's note of a rejection and
//                   `slaHours` the promised review time (default 48)
// The rights answer follows the user's latest submission per database:
// pending → "pending"/L1, approved → "ready"/L5, rejected → "restricted"/L1;
// the catalogue lists an approved database as ready (./candidates.mjs).
// An approval expires 365 days after the review, or at the end of the
// credential's last valid day when that comes first.
import { ok, randomId, refuse } from '../http.mjs';

const MAX_EVIDENCE_BYTES = 10 * 1024 * 1024;
const EVIDENCE_TYPES = new Set(['application/pdf', 'image/png', 'image/jpeg']);
const EVIDENCE_EXTENSIONS = new Set(['pdf', 'png', 'jpg', 'jpeg']);
const CREDENTIAL_KINDS = { 'mimic-iii': 'physionet_dua', 'mimic-iv': 'physionet_dua', eicu: 'physionet_dua', seer: 'seer_agreement' };
// Evidence members that would carry the credential number itself.
const PLAINTEXT_KEYS = ['credential_id', 'credential_number', 'credential_plaintext', 'username'];
const DAY_MS = 86_400_000;

export const DEFAULT_REVIEW = { outcome: 'approved', afterPolls: 2, note: '', slaHours: 48 };

// The records the user has: the scenario's, then those made here. Copied
// into the state once, so that a scripted review can change them too.
function records(state, scenario) {
  if (!state.authorizationsSeeded) {
    state.authorizationsSeeded = true;
    state.authorizations.unshift(...structuredClone(scenario.research.authorizations?.authorizations ?? []));
  }
  return state.authorizations;
}

const review = (scenario) => ({ ...DEFAULT_REVIEW, ...(scenario.research.review ?? {}) });

// One poll of the records: pending submissions made here move towards the scripted outcome.
function advanceReviews(state, scenario) {
  const script = review(scenario);
  for (const record of records(state, scenario)) {
    if (record.status !== 'pending' || !state.reviewPolls.has(record.authorization_id)) continue;
    const polls = state.reviewPolls.get(record.authorization_id) + 1;
    state.reviewPolls.set(record.authorization_id, polls);
    if (polls < script.afterPolls || script.outcome === 'pending') continue;
    const now = new Date();
    record.status = script.outcome;
    record.reviewed_at = now.toISOString();
    record.review_note = script.outcome === 'rejected' ? script.note : null;
    record.expires_at = script.outcome === 'approved' ? approvalExpiry(now.getTime(), record.credential_valid_until).toISOString() : null;
  }
}

// The earlier of 365 days after `reviewedAt` and the end (UTC) of the credential's last valid day.
function approvalExpiry(reviewedAt, validUntil) {
  const yearLater = reviewedAt + 365 * DAY_MS;
  const credentialEnds = Date.parse(`${validUntil}T23:59:59.999Z`);
  return new Date(Number.isFinite(credentialEnds) ? Math.min(yearLater, credentialEnds) : yearLater);
}

function listAuthorizations({ state, scenario }) {
  advanceReviews(state, scenario);
  return ok({ authorizations: structuredClone(records(state, scenario)), review_sla_hours: review(scenario).slaHours });
}

const RIGHTS_BY_STATUS = { pending: ['pending', 'L1'], approved: ['ready', 'L5'], rejected: ['restricted', 'L1'] };

function latestByDatabase(list) {
  const latest = new Map();
  for (const record of list) {
    const known = latest.get(record.database_id);
    if (!known || String(record.submitted_at) >= String(known.submitted_at)) latest.set(record.database_id, record);
  }
  return latest;
}

// The databases whose latest submission the review approved, while the approval lasts.
export function approvedDatabases(state, scenario, now = Date.now()) {
  const lasts = (record) => record.status === 'approved' && !(Date.parse(record.expires_at) <= now);
  return [...latestByDatabase(records(state, scenario))].filter(([, record]) => lasts(record)).map(([databaseId]) => databaseId);
}

function entitlements({ state, scenario }) {
  const rights = structuredClone(scenario.research.entitlements ?? {});
  rights.database_entitlements ??= {};
  rights.database_permissions ??= {};
  if (scenario.research.rowsDelivery) rights.feature_flags = { ...rights.feature_flags, controlled_rows_delivery_enabled: true };
  for (const [databaseId, record] of latestByDatabase(records(state, scenario))) {
    const granted = RIGHTS_BY_STATUS[record.status];
    if (!granted) continue;
    [rights.database_entitlements[databaseId], rights.database_permissions[databaseId]] = granted;
  }
  return ok(rights);
}

function uploadEvidence({ state, body }) {
  const file = body?.multipart ? body.fields.find((f) => f.name === 'file' && f.filename !== undefined) : undefined;
  if (!file) return refuse(422, 'evidence_file_required', '需要上传证据文件（字段 file）');
  if (file.size > MAX_EVIDENCE_BYTES) return refuse(413, 'evidence_file_too_large', '证据文件超过 10 MB');
  const extension = file.filename.includes('.') ? file.filename.split('.').pop().toLowerCase() : '';
  if (!EVIDENCE_TYPES.has(file.type) && !EVIDENCE_EXTENSIONS.has(extension)) {
    return refuse(415, 'evidence_file_type_unsupported', '只收 pdf / png / jpg');
  }
  const upload = { evidence_file_ref: randomId('evf', 12), size_bytes: file.size, sha256: file.sha256, file_name: file.filename };
  state.uploads.push(upload);
  return ok({ evidence_file_ref: upload.evidence_file_ref, size_bytes: upload.size_bytes, sha256: upload.sha256 });
}

const todayUtc = () => new Date().toISOString().slice(0, 10);
const blank = (value) => typeof value !== 'string' || value.trim() === '';

// Why an attestation is refused, or null.
function refusal(state, scenario, body) {
  if (body?.attestation !== true) return refuse(403, 'attestation_required', '需勾选全部承诺');
  const entry = Array.isArray(body.databases) && body.databases.length === 1 ? body.databases[0] : null;
  if (!entry || typeof entry !== 'object') return refuse(422, 'invalid_request', 'databases 需恰好一项');
  const kindError = (message, more) => refuse(422, 'credential_kind_not_allowed_for_database', message, more);
  const known = (scenario.research.databases?.databases ?? []).some((d) => d.database_id === entry.database_id);
  if (!known) return kindError('database_id 不存在', { reason: 'database_not_found' });
  const expected = CREDENTIAL_KINDS[entry.database_id];
  if (!expected) return kindError('开放库无需授权', { reason: 'open_database_needs_no_authorization' });
  if (entry.credential_kind !== expected) return kindError('凭证类型与库不匹配', { expected_credential_kind: expected });
  if (!/^[0-9a-f]{64}$/.test(String(entry.credential_reference ?? ''))) {
    return refuse(422, 'invalid_credential_reference', 'credential_reference 须为 sha256');
  }
  const evidence = entry.evidence ?? {};
  if (PLAINTEXT_KEYS.some((key) => key in evidence)) return kindError('证据中出现明文', { reason: 'plaintext_in_evidence' });
  if (!state.uploads.some((u) => u.evidence_file_ref === evidence.evidence_file_ref)) {
    return refuse(422, 'evidence_file_required', '证据文件引用无效');
  }
  if (blank(evidence.credential_valid_until) || evidence.credential_valid_until < todayUtc()) {
    return refuse(422, 'credential_expired', '凭证已过期');
  }
  if (blank(body.holder_name) || blank(body.institution)) return refuse(422, 'invalid_request', 'holder_name 与 institution 必填');
  const pending = records(state, scenario).some((r) => r.database_id === entry.database_id && r.status === 'pending');
  if (pending) return refuse(409, 'authorization_pending_exists', '该库已有审核中的自证');
  return null;
}

function createAuthorization({ state, scenario, body }) {
  const refused = refusal(state, scenario, body);
  if (refused) return refused;
  const entry = body.databases[0];
  const reference = entry.credential_reference;
  const record = {
    authorization_id: randomId('authz', 10),
    database_id: entry.database_id,
    status: 'pending',
    credential_kind: entry.credential_kind,
    credential_reference_masked: `${reference.slice(0, 6)}…${reference.slice(-6)}(sha256)`,
    holder_name: body.holder_name.trim(),
    institution: body.institution.trim(),
    evidence_file_ref: entry.evidence.evidence_file_ref,
    credential_valid_until: entry.evidence.credential_valid_until,
    submitted_at: new Date().toISOString(),
    reviewed_at: null,
    review_note: null,
    expires_at: null,
  };
  records(state, scenario).push(record);
  state.reviewPolls.set(record.authorization_id, 0);
  return ok({ authorizations: [structuredClone(record)], review_sla_hours: review(scenario).slaHours });
}

// [method, path, handler, needs a signed-in user]
export const AUTHORIZATION_ROUTES = [
  ['GET', '/research/entitlements', entitlements, true],
  ['GET', '/research/authorizations', listAuthorizations, true],
  ['POST', '/research/authorizations/uploads', uploadEvidence, true],
  ['POST', '/research/authorizations', createAuthorization, true],
];

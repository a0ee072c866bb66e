// The stand-in platform's delivery routes and the stand-in engine's package
// import, checked over HTTP alone: jobs that move on with each poll, the
// descriptor, package content with ranges, cuts, drops and ignored ranges,
// and the engine pulling (with the token and the hash) or taking an upload.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { startPlatform } from '../stand-ins/platform/platform.mjs';
import { unzip } from '../stand-ins/zip.mjs';
import { BOOT_TOKEN, engineBase, engineCaller } from './stand-in-support.mjs';

const AUTH = { authorization: 'Bearer tok_d' };
const ID = 'ds_http';

async function platformFor(t, delivery = {}) {
  const running = await startPlatform({ scenario: { delivery: { datasets: { [ID]: {} }, ...delivery } } });
  t.after(() => running.close());
  const get = (path, headers = {}) => fetch(`${running.apiBase}/research/datasets/${ID}${path}`, { headers: { ...AUTH, ...headers } });
  return { ...running, get };
}

async function engineFor(t, platformUrl, scenario = {}) {
  const base = await engineBase(t, { delivery: { polls: 0, ...scenario } }, platformUrl);
  // Posts to the package route and reads the job it started.
  const importWith = async (init) => {
    const answer = await fetch(`${base}/projects/prj_1/package`, { method: 'POST', ...init, headers: { 'x-boot-token': BOOT_TOKEN, ...init.headers } });
    const { job_id: jobId } = await answer.json();
    return (await fetch(`${base}/jobs/${jobId}`, { headers: { 'x-boot-token': BOOT_TOKEN } })).json();
  };
  const call = engineCaller(base);
  const post = async (path, body) => (await call('POST', `/projects/prj_1${path}`, body)).json;
  return { importWith, post };
}

test('a job moves on with each poll, then the descriptor names the package and its hash', async (t) => {
  const { get } = await platformFor(t);
  const statuses = [];
  for (let i = 0; i < 4; i += 1) statuses.push((await (await get('')).json()).status);
  assert.deepEqual(statuses, ['queued', 'running', 'succeeded', 'succeeded']);
  const descriptor = await (await get('/download')).json();
  const bytes = Buffer.from(await (await get('/download/content')).arrayBuffer());
  assert.equal(descriptor.size_bytes, bytes.length);
  assert.equal(descriptor.package_sha256, createHash('sha256').update(bytes).digest('hex'));
  assert.equal(descriptor.mode, 'proxy');
  assert.match(descriptor.download_url, new RegExp(`/api/research/datasets/${ID}/download/content$`));
  assert.equal(unzip(bytes)['data.csv'].toString().split('\n').length, 5122);
  assert.equal((await get('/download/content', { authorization: '' })).status, 401);
});

test('content answers ranges, and scripted cuts, drops and ignored ranges', async (t) => {
  const { get } = await platformFor(t, {
    content: [{ cutAfter: 100, then: 'end' }, { cutAfter: 10, then: 'drop' }, { ignoreRange: true }, { status: 503 }],
  });
  const cut = await get('/download/content');
  assert.equal(cut.status, 200);
  assert.equal(cut.headers.get('content-length'), null);
  assert.equal((await cut.arrayBuffer()).byteLength, 100);
  await assert.rejects(async () => (await get('/download/content', { range: 'bytes=100-' })).arrayBuffer());
  const ignored = await get('/download/content', { range: 'bytes=100-' });
  assert.equal(ignored.status, 200);
  assert.equal(ignored.headers.get('content-range'), null);
  assert.equal((await get('/download/content')).status, 503);
  const ranged = await get('/download/content', { range: 'bytes=100-' });
  const size = Number(ranged.headers.get('content-range').split('/')[1]);
  assert.equal(ranged.status, 206);
  assert.equal(ranged.headers.get('content-range'), `bytes 100-${size - 1}/${size}`);
  assert.equal((await ranged.arrayBuffer()).byteLength, size - 100);
  assert.match(ranged.headers.get('content-disposition'), /filename="pkg_ds_http\.zip"/);
  // A closed range ends at its last byte, or at the package's end.
  const closed = await get('/download/content', { range: 'bytes=100-149' });
  assert.deepEqual([closed.status, closed.headers.get('content-range'), (await closed.arrayBuffer()).byteLength], [206, `bytes 100-149/${size}`, 50]);
  const past = await get('/download/content', { range: `bytes=${size - 10}-${size + 100}` });
  assert.deepEqual([past.headers.get('content-range'), (await past.arrayBuffer()).byteLength], [`bytes ${size - 10}-${size - 1}/${size}`, 10]);
});

test('an empty package is answered whole to a plain request; no range of it can be satisfied', async (t) => {
  const { get } = await platformFor(t, { datasets: { [ID]: { package: { bytes: 0 } } } });
  const whole = await get('/download/content');
  assert.deepEqual([whole.status, whole.headers.get('content-length'), (await whole.arrayBuffer()).byteLength], [200, '0', 0]);
  const ranged = await get('/download/content', { range: 'bytes=0-' });
  assert.deepEqual([ranged.status, ranged.headers.get('content-range')], [416, 'bytes */0']);
});

test('the engine pulls with the token and checks the hash; an upload is imported as it comes', async (t) => {
  const platform = await platformFor(t);
  const engine = await engineFor(t, platform.apiBase);
  const descriptor = await (await platform.get('/download')).json();
  const pull = (sha) => ({
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ download_url: `https://elsewhere.test/api/research/datasets/${ID}/download/content`, bearer_token: 'tok_pull', package_sha256: sha }),
  });
  const pulled = await engine.importWith(pull(descriptor.package_sha256));
  assert.equal(pulled.status, 'succeeded');
  assert.deepEqual([pulled.result.profile_summary.n_rows, pulled.result.profile_summary.n_cols], [5120, 10]);
  assert.deepEqual(pulled.result.survey_design, { weight: 'wtmec2yr', psu: 'sdmvpsu', strata: 'sdmvstra' });
  const contentRequests = platform.platform.requestsTo('GET', `/research/datasets/${ID}/download/content`);
  assert.equal(contentRequests.at(-1).headers.authorization, 'Bearer tok_pull');

  const mismatch = await engine.importWith(pull('0'.repeat(64)));
  assert.deepEqual([mismatch.status, mismatch.error.code], ['failed', 'package_sha256_mismatch']);
  const badUrl = await engine.importWith({ headers: { 'content-type': 'application/json' }, body: JSON.stringify({ download_url: 'ftp://x' }) });
  assert.deepEqual([badUrl.status, badUrl.error.code], ['failed', 'bad_download_url']);

  const form = new FormData();
  form.append('file', new Blob([Buffer.from(await (await platform.get('/download/content')).arrayBuffer())]), 'pkg.zip');
  const uploaded = await engine.importWith({ body: form });
  assert.equal(uploaded.status, 'succeeded');
  assert.equal(uploaded.result.checks.find((c) => c.name === 'checksum').status, 'warn');
});

test("the cleaning detector tells of the transformations the imported package's provenance names, as the import did", async (t) => {
  const platform = await platformFor(t);
  const engine = await engineFor(t, platform.apiBase);
  const form = new FormData();
  form.append('file', new Blob([Buffer.from(await (await platform.get('/download/content')).arrayBuffer())]), 'pkg.zip');
  const imported = await engine.importWith({ body: form });
  const delivered = [{ label: '去标识', detail: '移除姓名与住址', source: 'platform' }];
  assert.deepEqual(imported.result.upstream_transforms, delivered);
  const detected = await engine.post('/clean/detect', { dataset_id: imported.result.dataset_id });
  assert.deepEqual(detected.upstream_transforms, delivered);
});

// The quote's card says how long the delivery area keeps a package; the
// delivery card then counts down to the package's expiry: both tell one time.
test("a delivered package expires when the delivery area's time to keep it runs out, unless the dataset says otherwise", async (t) => {
  const DAY = 86_400_000;
  const cases = [
    { name: 'the default delivery area', scenario: {}, days: 7 },
    { name: 'an area keeping packages 3 days', scenario: { research: { storageStatus: { backend: 'minio', healthy: true, quota_bytes: 1e12, used_bytes: 0, ttl_days: 3 } } }, days: 3 },
    { name: 'a dataset scripted to last 5 hours', scenario: { delivery: { datasets: { [ID]: { expiresInHours: 5 } } } }, days: 5 / 24 },
  ];
  for (const { name, scenario, days } of cases) {
    const running = await startPlatform({ scenario: { delivery: { datasets: { [ID]: {} } }, ...scenario } });
    t.after(() => running.close());
    const storage = await (await fetch(`${running.apiBase}/research/datasets/storage-status`, { headers: AUTH })).json();
    const asked = Date.now();
    const descriptor = await (await fetch(`${running.apiBase}/research/datasets/${ID}/download`, { headers: AUTH })).json();
    const left = (Date.parse(descriptor.expires_at) - asked) / DAY;
    assert.ok(Math.abs(left - days) < 0.001, `${name}: ${left} days left, expected ${days}`);
    if (scenario.delivery === undefined) assert.equal(left.toFixed(2), storage.ttl_days.toFixed(2), `${name}: the area's own time`);
  }
});

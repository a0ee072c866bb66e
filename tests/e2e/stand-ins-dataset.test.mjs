// The stand-in platform's dataset routes, checked over HTTP alone: the
// catalogue, cohort drivers, priced and reusable quotes, expiry, and submits
// that stay single however often they are repeated.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { platformFor } from './stand-in-support.mjs';

const DRIVER = { template_id: 'nhanes.demo_core', params: { cycles: ['2017-2018'] } };
const LABS = { template_id: 'nhanes.labs_panel', params: { modules: ['HDL'] } };
const quoteBody = (templates, key) => ({ database_id: 'nhanes', templates, idempotency_key: key });

test('the default catalogue, delivery area and price sheet are realistic', async (t) => {
  const { send } = await platformFor(t);
  const catalogue = await send('GET', '/research/datasets/templates?database_id=nhanes');
  assert.deepEqual(
    catalogue.json.templates.map((entry) => entry.template_id),
    ['nhanes.demo_core', 'nhanes.labs_panel', 'nhanes.exam_body', 'nhanes.diet_recall'],
  );
  assert.deepEqual((await send('GET', '/research/datasets/templates?database_id=elsewhere')).json.templates, []);
  const storage = (await send('GET', '/research/datasets/storage-status')).json;
  assert.equal(storage.healthy, true);
  assert.ok(storage.used_bytes < storage.quota_bytes);
  assert.equal((await send('GET', '/pricing/sheet')).json.dataset_export.cap, 60);
});

test('quotes refuse a supplementary template alone, a blocked one, and price a driver batch', async (t) => {
  const { send } = await platformFor(t);
  const alone = await send('POST', '/research/datasets/quote', quoteBody([LABS], 'quote-a'));
  assert.equal(alone.status, 422);
  assert.deepEqual(alone.json.detail, {
    code: 'cohort_driver_required',
    message: 'nhanes.labs_panel 需要与 nhanes.demo_core 同批报价',
    template: 'nhanes.labs_panel',
    driver: 'nhanes.demo_core',
  });
  const blocked = await send('POST', '/research/datasets/quote', quoteBody([{ template_id: 'nhanes.diet_recall', params: {} }], 'quote-b'));
  assert.equal(blocked.status, 409);
  assert.equal(blocked.json.detail.reason, 'index_pending');

  const batch = await send('POST', '/research/datasets/quote', quoteBody([DRIVER, LABS], 'quote-c'));
  assert.equal(batch.status, 200);
  const { price_breakdown: breakdown, expires_at: expiresAt } = batch.json;
  assert.equal(breakdown.total_cny, batch.json.estimated_cost);
  assert.match(expiresAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/, 'a zone-less UTC expiry');
  const left = Date.parse(`${expiresAt}Z`) - Date.now();
  assert.ok(left > 800_000 && left <= 900_000, `about 15 minutes left, got ${left} ms`);
  assert.deepEqual(Object.keys(batch.json.estimated_rows), ['nhanes.demo_core', 'nhanes.labs_panel']);
  const again = await send('POST', '/research/datasets/quote', quoteBody([DRIVER, LABS], 'quote-c'));
  assert.equal(again.json.quote_id, batch.json.quote_id, 'one key, one quote');
});

// The quote's card shows a line per template of a driver batch beside the
// base price and the transfer: those lines and the quote's other charges
// make up its total, after the cap too.
test("a quote's items list every charge of its total: the base, each template's share of the tier price, the transfer", async (t) => {
  const amount = (item) => item.cny;
  const sum = (items) => Math.round(items.reduce((total, item) => total + amount(item), 0) * 100) / 100;
  const cases = [
    { name: 'a driver batch', pricing: {}, templates: [DRIVER, LABS] },
    { name: 'a driver batch over the cap', pricing: { dataset_export: { cap: 3 } }, templates: [DRIVER, LABS] },
    { name: 'one template', pricing: {}, templates: [DRIVER] },
  ];
  for (const { name, pricing, templates } of cases) {
    const { send } = await platformFor(t, { pricing });
    const quote = (await send('POST', '/research/datasets/quote', quoteBody(templates, `quote-${name}`))).json;
    const breakdown = quote.price_breakdown;
    const items = quote.pricing_breakdown;
    assert.equal(sum(items), breakdown.total_cny, `${name}: the items make up the total`);
    const shares = items.filter((item) => item.template_id !== undefined);
    assert.deepEqual(shares.map((item) => item.template_id), templates.map((item) => item.template_id), `${name}: a share per template`);
    assert.equal(sum(shares), Math.round((breakdown.capped_subtotal_cny - breakdown.base_cny) * 100) / 100, `${name}: the shares are the tier price after the cap`);
    const others = items.filter((item) => item.template_id === undefined);
    assert.deepEqual(others.map((item) => [item.item, amount(item)]), [['base.open', breakdown.base_cny], ['transfer', breakdown.transfer_cny]], name);
  }
});

test('a submit is idempotent by its key, checks its quote and lands in the datasets', async (t) => {
  const { send, platform } = await platformFor(t);
  const quoted = (await send('POST', '/research/datasets/quote', quoteBody([DRIVER, LABS], 'quote-1'))).json;
  const body = { database_id: 'nhanes', templates: [DRIVER, LABS], quote_id: quoted.quote_id, confirmation: true, idempotency_key: 'submit-1' };
  const first = await send('POST', '/research/datasets', body);
  const second = await send('POST', '/research/datasets', body);
  assert.equal(first.status, 200);
  assert.equal(second.json.dataset_id, first.json.dataset_id);
  assert.equal(platform.state.datasets.size, 1);
  assert.equal((await send('POST', '/research/datasets', { ...body, idempotency_key: 'submit-2', templates: [DRIVER] })).json.detail.code, 'quote_mismatch');
  assert.equal((await send('POST', '/research/datasets', { ...body, idempotency_key: 'submit-3', confirmation: false })).status, 422);
  assert.equal((await send('POST', '/research/datasets', { ...body, idempotency_key: 'submit-4', quote_id: 'qt_none' })).status, 404);
  assert.equal(platform.state.datasets.size, 1);
});

test('a quote can be scripted to expire at once, to offer reuse, or to be free', async (t) => {
  const expired = await platformFor(t, { dataset: { quoteTtlSeconds: 0 } });
  const quoted = (await expired.send('POST', '/research/datasets/quote', quoteBody([DRIVER], 'quote-x'))).json;
  const refused = await expired.send('POST', '/research/datasets', {
    database_id: 'nhanes',
    templates: [DRIVER],
    quote_id: quoted.quote_id,
    confirmation: true,
    idempotency_key: 'submit-x',
  });
  assert.equal(refused.json.detail.code, 'quote_expired');

  const offer = { dataset_id: 'ds_old', package_id: 'pkg_old', finished_at: '2026-04-01T08:00:00', expires_at: '2026-05-01T08:00:00' };
  const reusing = await platformFor(t, { dataset: { reusable: offer } });
  const reuse = (await reusing.send('POST', '/research/datasets/quote', quoteBody([DRIVER], 'quote-r'))).json;
  assert.equal(reuse.status, 'reusable');
  assert.deepEqual(reuse.reusable, offer);
  assert.equal(reuse.price_breakdown, undefined);

  const freeSheet = { dataset_export: { free_rules: [{ database_id: 'nhanes', waive_transfer: true }] } };
  const freeing = await platformFor(t, { pricing: freeSheet });
  const free = (await freeing.send('POST', '/research/datasets/quote', quoteBody([DRIVER], 'quote-f'))).json;
  assert.equal(free.charge_status, 'free_rule');
  assert.equal(free.price_breakdown.total_cny, 0);
  assert.equal(free.price_breakdown.free_rule_hit, 'nhanes');
});

test('a delivered dataset is offered again with its own delivery and expiry times, until its package expires', async (t) => {
  const { send, platform } = await platformFor(t);
  const quoted = (await send('POST', '/research/datasets/quote', quoteBody([DRIVER, LABS], 'quote-d'))).json;
  const submitted = (await send('POST', '/research/datasets', { database_id: 'nhanes', templates: [DRIVER, LABS], quote_id: quoted.quote_id, confirmation: true, idempotency_key: 'submit-d' })).json;
  const id = submitted.dataset_id;
  for (let poll = 0; poll < 3; poll += 1) await send('GET', `/research/datasets/${id}`);
  const delivered = (await send('GET', `/research/datasets/${id}/download`)).json;
  assert.equal((await send('GET', `/research/datasets/${id}/download`)).json.expires_at, delivered.expires_at, 'the package keeps its expiry');

  const offer = (await send('POST', '/research/datasets/quote', quoteBody([DRIVER, LABS], 'quote-e'))).json;
  assert.equal(offer.status, 'reusable');
  assert.equal(offer.reusable.expires_at, delivered.expires_at);
  assert.ok(offer.reusable.finished_at >= submitted.created_at && offer.reusable.finished_at < delivered.expires_at);

  platform.state.datasets.get(id).expires_at = new Date(Date.now() - 1000).toISOString();
  const priced = (await send('POST', '/research/datasets/quote', quoteBody([DRIVER, LABS], 'quote-f'))).json;
  assert.equal(priced.status, 'quoted', 'an expired package is no longer offered');
  assert.ok(priced.price_breakdown);
});

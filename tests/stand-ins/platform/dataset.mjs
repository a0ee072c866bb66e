// The stand-in platform's dataset request routes: the template
// catalogue, the delivery area's status, price quotes and job submission.
//
// Scenario fields read here (see ./scenario.mjs for the rest):
//   research.templates      catalogue answers by database id; a database
//                           without one gets DEFAULT_CATALOGUES' entry, else
//                           an empty catalogue
//   research.rowsDelivery   true: row-level CSV delivery is enabled for the
//                           controlled databases (their catalogues say so and
//                           their template-only templates deliver rows; so
//                           do the rights' feature flags, ./authorization.mjs)
//   research.templateFailures  database id to a route reply ({status, body})
//                           that its catalogue request gets instead
//   research.storageStatus  the delivery area {backend, healthy, quota_bytes,
//                           used_bytes, ttl_days, degraded, oldest_expires_at}
//   research.quote          a fixed quote answer (quote_id, status, …) given
//                           to every quote instead of a computed one
//   dataset                 {quoteTtlSeconds (default 900; 0 or less gives an
//                           expired quote), zonedExpiry (default false: the
//                           expiry is written without a zone, as UTC),
//                           reusable (a reuse offer {dataset_id, package_id,
//                           finished_at, expires_at} given with every quote),
//                           quote (fields laid over every computed quote),
//                           submit (fields laid over every submit answer)}
// Failures, slow, broken and dropped answers are scripted per route with the
// scenario's `routes` ("POST /research/datasets/quote" and so on).
//
// A quote is priced from the price sheet's `dataset_export`. Quotes and
// submits are idempotent by `idempotency_key`: the same key gives the same
// answer and never a second dataset. Submits land in `state.datasets`. A
// submitted dataset's quoted total is charged to the balance once, when its
// delivery descriptor is first handed out (`settleExport`, used by
// ./delivery.mjs); while the balance does not cover it the descriptor is
// refused with 402 dataset_charge_pending.
//
// A template's `base_rows` is its row count with its default parameters (the
// development extract's, ../survey-extract.mjs, when it names none); the
// periods chosen scale it. What is quoted is what is delivered: the package
// holds the quoted rows of each template (`extractOrder`), of the database's
// tier, in about the bytes quoted.
import { createHash } from 'node:crypto';
import { ok, randomId, refuse } from '../http.mjs';
import { EXTRACT_ROWS, GENERATED_COLUMNS } from '../survey-extract.mjs';
import { charge } from './billing.mjs';

const GB = 1024 ** 3;
const MB = 1024 ** 2;

const CYCLES = ['2011-2012', '2013-2014', '2015-2016', '2017-2018'];

// What `make run` offers: a catalogue with a plain template, a supplementary
// one with its cohort driver, one without parameters and a blocked one.
export const DEFAULT_CATALOGUES = Object.freeze({
  nhanes: {
    database_id: 'nhanes',
    tier: 'open',
    requires_authorization: false,
    entitlement_status: 'ready',
    controlled_rows_delivery_enabled: true,
    controlled_authorization_required: false,
    template_registry_version: '2026.04-r3',
    templates: [
      {
        template_id: 'nhanes.demo_core',
        description: '人口学核心表（年龄、性别、种族、收入比，附调查权重）',
        unit: 'person',
        delivery_mode: 'rows',
        availability: 'ready',
        fetch_mode: 'warehouse',
        // With its two default cycles the estimate is the delivered extract's row count.
        base_rows: EXTRACT_ROWS,
        params_schema: {
          type: 'object',
          properties: {
            cycles: { type: 'array', items: { enum: CYCLES }, default: ['2015-2016', '2017-2018'], minItems: 1, description: '调查周期（可多选）' },
            age_min: { type: 'integer', minimum: 0, maximum: 85, default: 20 },
            age_max: { type: 'integer', minimum: 0, maximum: 85, default: 80 },
            include_weights: { type: 'boolean', default: true, description: '附带 WTMEC2YR / SDMVPSU / SDMVSTRA' },
          },
          required: ['cycles'],
        },
        limits: { max_rows: 60_000, max_bytes: 200 * MB },
      },
      {
        template_id: 'nhanes.labs_panel',
        description: '实验室检测（血脂、糖化血红蛋白、生化）',
        unit: 'person',
        delivery_mode: 'rows',
        availability: 'ready',
        supplementary: true,
        cohort_driver: 'nhanes.demo_core',
        base_rows: 8_200,
        params_schema: {
          modules: { type: 'array', enum: ['TCHOL', 'HDL', 'TRIGLY', 'GHB', 'BIOPRO'], default: ['TCHOL', 'HDL'], max_items: 4 },
          fasting_only: { type: 'bool', default: false, description: '仅空腹亚样本' },
        },
        limits: { max_rows: 60_000 },
      },
      {
        template_id: 'nhanes.exam_body',
        description: '体格检查（身高、体重、腰围、血压）',
        unit: 'person',
        delivery_mode: 'rows',
        availability: { status: 'ready' },
        base_rows: 9_000,
        params_schema: {
          properties: {
            cycles: CYCLES,
            measures: { choices: ['BMXWAIST', 'BMXBMI', 'BPXSY1', 'BPXDI1'], default: ['BMXWAIST', 'BMXBMI'] },
            note: { type: 'string', title: '备注（可空）' },
          },
        },
        limits: { max_rows: 60_000 },
      },
      {
        template_id: 'nhanes.diet_recall',
        description: '24 小时膳食回顾',
        unit: 'person',
        availability: { status: 'blocked', reason: 'index_pending', requires_index: ['dr1tot_by_seqn'] },
        params_schema: {},
      },
    ],
  },
});

export const DEFAULT_STORAGE = Object.freeze({
  backend: 'minio',
  healthy: true,
  quota_bytes: 50 * GB,
  used_bytes: Math.round(12.4 * GB),
  ttl_days: 7,
  degraded: false,
});

export const DEFAULT_DATASET_EXPORT = Object.freeze({
  base: { open: 2, controlled: 30, template_only: 0 },
  per_100k_rows: 1.5,
  per_100mb: 0.5,
  per_gb_transfer_cny: 0.8,
  transfer_overrides: {},
  cap: 60,
  reuse_window_days: 30,
  free_rules: [],
});

// This module's state inside the platform's, made afresh with it. `orders`
// holds what each submitted dataset was quoted: its tier and rows by template.
function own(state) {
  state.dataset ??= { quotes: new Map(), quotesByKey: new Map(), submitsByKey: new Map(), unsettled: new Map() };
  state.dataset.orders ??= new Map();
  return state.dataset;
}

export function catalogueOf(scenario, databaseId) {
  const catalogue = scenario.research.templates?.[databaseId] ?? DEFAULT_CATALOGUES[databaseId] ?? { database_id: databaseId, templates: [] };
  if (!scenario.research.rowsDelivery || catalogue.tier !== 'controlled') return catalogue;
  const rows = (template) => (template.delivery_mode === 'template_only' ? { ...template, delivery_mode: 'rows' } : template);
  return { ...catalogue, controlled_rows_delivery_enabled: true, templates: (catalogue.templates ?? []).map(rows) };
}

export function storageOf(scenario) {
  return scenario.research.storageStatus ?? DEFAULT_STORAGE;
}

function exportPrices(scenario) {
  return { ...DEFAULT_DATASET_EXPORT, ...(scenario.pricing?.dataset_export ?? {}) };
}

const round2 = (n) => Math.round(n * 100) / 100;

function specHash(databaseId, templates) {
  const canonical = JSON.stringify({ databaseId, templates: templates.map((t) => [t.template_id, t.params ?? {}]) });
  return createHash('sha256').update(canonical).digest('hex');
}

// The body's `templates`, or the reason it is unusable.
function readTemplates(body) {
  const list = body?.templates;
  if (!Array.isArray(list) || list.length === 0) return { error: 'templates 必须是非空列表' };
  if (list.some((t) => typeof t?.template_id !== 'string' || t.template_id === '')) return { error: 'templates[].template_id 必填' };
  return { templates: list };
}

// About what one row takes in a zipped package: in the extract (data.csv),
// 16 bytes for the survey columns and about 2.1 for each generated one; in a
// supplementary table, 15.
const PACKAGE_BYTES_PER_ROW = 16 + 2.1 * GENERATED_COLUMNS.length;
const SUPPLEMENTARY_BYTES_PER_ROW = 15;

const periodsOf = (cycles) => (Array.isArray(cycles) && cycles.length > 0 ? cycles.length : 1);

// Rows of one template: its rows with the default parameters, scaled by the
// periods chosen against its default periods.
function estimateRows(entry, params) {
  const usual = periodsOf(entry.params_schema?.properties?.cycles?.default);
  return Math.round(((entry.base_rows ?? EXTRACT_ROWS) * periodsOf(params?.cycles)) / usual);
}

// The refusal the catalogue gives a requested list, or null.
function catalogueRefusal(catalogue, templates) {
  const entries = catalogue.templates ?? [];
  for (const [index, item] of templates.entries()) {
    const entry = entries.find((t) => t.template_id === item.template_id);
    if (!entry) {
      return refuse(409, 'template_unavailable', `模板 ${item.template_id} 不在目录里`, { reason: 'unknown_template', template_id: item.template_id });
    }
    const availability = typeof entry.availability === 'string' ? { status: entry.availability } : (entry.availability ?? {});
    if (availability.status === 'blocked') {
      return refuse(409, 'template_unavailable', `模板 ${entry.template_id} 暂不可用`, {
        reason: availability.reason ?? 'blocked',
        template_id: entry.template_id,
      });
    }
    const driver = entry.cohort_driver;
    if (driver && driver !== entry.template_id && (index === 0 || templates[index - 1].template_id !== driver)) {
      return refuse(422, 'cohort_driver_required', `${entry.template_id} 需要与 ${driver} 同批报价`, { template: entry.template_id, driver });
    }
  }
  return null;
}

function priceQuote(scenario, databaseId, catalogue, templates) {
  const prices = exportPrices(scenario);
  const entries = templates.map((item) => catalogue.templates.find((t) => t.template_id === item.template_id));
  const rowsByTemplate = {};
  let rows = 0;
  let bytes = 0;
  for (const [i, item] of templates.entries()) {
    const n = estimateRows(entries[i], item.params);
    const limit = entries[i].limits?.max_rows;
    if (typeof limit === 'number' && n > limit) {
      return { refusal: refuse(422, 'estimated_limit_exceeded', '预估行数超过模板上限', { which: 'rows', estimate: n, limit, template_id: item.template_id }) };
    }
    rowsByTemplate[item.template_id] = n;
    rows += n;
    bytes += Math.round(n * (i === 0 ? PACKAGE_BYTES_PER_ROW : SUPPLEMENTARY_BYTES_PER_ROW));
  }
  const storage = storageOf(scenario);
  if (storage.quota_bytes > 0 && storage.used_bytes + bytes > storage.quota_bytes) {
    return { refusal: refuse(429, 'storage_quota_exceeded', '交付区空间不足') };
  }
  const tier = catalogue.tier ?? 'open';
  const freeRule = (prices.free_rules ?? []).find((rule) => rule.database_id === databaseId);
  const sizeGb = round2(Math.max(bytes / GB, 0.01));
  const minimumGb = 0.1;
  const rate = prices.transfer_overrides?.[databaseId] ?? prices.per_gb_transfer_cny;
  const base = freeRule ? 0 : (prices.base?.[tier] ?? 0);
  const rowsTier = freeRule ? 0 : round2(Math.ceil(rows / 100_000) * prices.per_100k_rows);
  const sizeTier = freeRule ? 0 : round2(Math.ceil(bytes / (100 * MB)) * prices.per_100mb);
  const capped = round2(Math.min(base + rowsTier + sizeTier, prices.cap ?? Infinity));
  const transferWaived = Boolean(freeRule?.waive_transfer);
  const transfer = transferWaived ? 0 : round2(Math.max(sizeGb, minimumGb) * rate);
  const total = round2(capped + transfer);
  // The tier price left after the cap, shared among the templates by their
  // rows (the last one takes what rounding leaves), so that the items below
  // add up to the total: base, the templates' shares, transfer.
  const tierShared = round2(Math.max(0, capped - base));
  const perTemplate = templates.map((item) => ({ item: 'tier', template_id: item.template_id, cny: round2((tierShared * rowsByTemplate[item.template_id]) / Math.max(rows, 1)) }));
  perTemplate.at(-1).cny = round2(tierShared - perTemplate.slice(0, -1).reduce((sum, line) => sum + line.cny, 0));
  return {
    quote: {
      status: 'quoted',
      charge_status: freeRule ? 'free_rule' : 'chargeable',
      estimated_cost: total,
      subtotal_cap: prices.cap,
      compliance: { tier },
      delivery_mode: entries[entries.length - 1].delivery_mode ?? 'rows',
      price_breakdown: {
        base_cny: base,
        rows_tier_cny: rowsTier,
        size_tier_cny: sizeTier,
        capped_subtotal_cny: capped,
        transfer_cny: transfer,
        total_cny: total,
        estimated_size_gb: sizeGb,
        waived: Boolean(freeRule),
        transfer_waived: transferWaived,
        transfer_rate_cny_per_gb: rate,
        ...(freeRule ? { free_rule_hit: databaseId } : {}),
      },
      pricing_breakdown: [
        { item: `base.${tier}`, cny: base },
        ...perTemplate,
        { item: 'transfer', qty_gb: Math.max(sizeGb, minimumGb), cny: transfer },
      ],
      estimate: { rows, size_mb: round2(bytes / MB), batches: Math.max(1, Math.ceil(rows / 20_000)), is_exact: false },
      estimated_rows: rowsByTemplate,
      estimated_bytes: bytes,
      storage: { ...storage },
    },
  };
}

function expiryText(scenario, now) {
  const ttl = scenario.dataset?.quoteTtlSeconds ?? 900;
  const iso = new Date(now + ttl * 1000).toISOString();
  // The platform writes its times in UTC without a zone unless told otherwise.
  return scenario.dataset?.zonedExpiry ? iso : iso.slice(0, 19);
}

// A delivered dataset of the same template and parameters, offered again.
function deliveredTwin(state, hash, now = Date.now()) {
  for (const dataset of state.datasets.values()) {
    const lasts = !(Date.parse(dataset.expires_at) <= now);
    if (dataset.spec_hash === hash && ['delivered', 'succeeded'].includes(dataset.status) && lasts) return dataset;
  }
  return null;
}

// A request whose key was answered before gets that answer again; one without a key is refused.
function idempotent(store, handler) {
  return (ctx) => {
    const answers = own(ctx.state)[store];
    const key = ctx.body?.idempotency_key;
    if (typeof key !== 'string' || key === '') return refuse(422, 'invalid_request', 'idempotency_key 必填');
    if (answers.has(key)) return ok(answers.get(key));
    const result = handler(ctx);
    if (result.status === 200) answers.set(key, result.body);
    return result;
  };
}

function quote(ctx) {
  const { scenario, state, body } = ctx;
  const databaseId = body?.database_id;
  if (typeof databaseId !== 'string' || databaseId === '') return refuse(422, 'invalid_request', 'database_id 必填');
  const read = readTemplates(body);
  if (read.error) return refuse(422, 'invalid_request', read.error);
  const now = Date.now();
  const hash = specHash(databaseId, read.templates);
  let answer;
  if (scenario.research.quote) {
    answer = { quote_id: randomId('qt'), spec_hash: hash, expires_at: expiryText(scenario, now), ...structuredClone(scenario.research.quote) };
  } else {
    const catalogue = catalogueOf(scenario, databaseId);
    const refusal = catalogueRefusal(catalogue, read.templates);
    if (refusal) return refusal;
    const twin = deliveredTwin(state, hash);
    const reusable = scenario.dataset?.reusable ?? (twin && {
      dataset_id: twin.dataset_id,
      package_id: twin.package_id ?? null,
      finished_at: twin.finished_at ?? twin.created_at,
      expires_at: twin.expires_at ?? null,
    });
    const priced = priceQuote(scenario, databaseId, catalogue, read.templates);
    if (priced.refusal) return priced.refusal;
    const base = { quote_id: randomId('qt'), spec_hash: hash, expires_at: expiryText(scenario, now) };
    answer = reusable
      ? { ...base, status: 'reusable', reusable, estimated_cost: 0, charge_status: 'reused', storage: priced.quote.storage }
      : { ...base, ...priced.quote };
    answer = { ...answer, ...structuredClone(scenario.dataset?.quote ?? {}) };
  }
  const ttl = scenario.dataset?.quoteTtlSeconds ?? 900;
  own(state).quotes.set(answer.quote_id, { answer, hash, databaseId, expiresAt: now + ttl * 1000 });
  return ok(answer);
}

function submit(ctx) {
  const { scenario, state, body } = ctx;
  if (body?.confirmation !== true) return refuse(422, 'confirmation_required', '提交抽取需要 confirmation=true');
  const read = readTemplates(body);
  if (read.error) return refuse(422, 'invalid_request', read.error);
  const quoted = own(state).quotes.get(body?.quote_id);
  if (!quoted && !scenario.research.quote) return refuse(404, 'quote_not_found', '报价不存在，请重新报价');
  if (quoted && Date.now() >= quoted.expiresAt) return refuse(409, 'quote_expired', '报价已过期，请重新报价');
  const hash = specHash(body.database_id, read.templates);
  if (quoted && quoted.hash !== hash) return refuse(409, 'quote_mismatch', '提交的规格与报价不一致，请重新报价');
  const id = randomId('ds');
  const dataset = {
    dataset_id: id,
    status: 'queued',
    delivery_status: 'pending',
    queue_position: 1,
    quote_id: body.quote_id,
    spec_hash: hash,
    database_id: body.database_id,
    templates: read.templates,
    created_at: new Date().toISOString(),
    ...structuredClone(scenario.dataset?.submit ?? {}),
  };
  state.datasets.set(id, dataset);
  own(state).unsettled.set(id, quotedTotal(quoted?.answer));
  own(state).orders.set(id, {
    tier: catalogueOf(scenario, body.database_id).tier ?? 'open',
    rows: read.templates.map((item) => [item.template_id, quotedRows(quoted?.answer, item.template_id)]),
  });
  return ok(dataset);
}

// The rows a quote gave one template, when it gave them.
function quotedRows(answer, templateId) {
  const rows = answer?.estimated_rows?.[templateId];
  return Number.isInteger(rows) && rows >= 0 ? rows : null;
}

/**
 * What a dataset's package holds: the database's tier and, for each template
 * in the order submitted, its file, rows and template id (the first
 * template's rows are the package's data.csv, each further one's a
 * supplementary table, supplementary/<name>.csv). A dataset submitted here
 * has what its quote said; any other gets the development extract of
 * `databaseId`.
 */
export function extractOrder(state, scenario, datasetId, databaseId) {
  const order = own(state).orders.get(datasetId);
  const tier = order?.tier ?? catalogueOf(scenario, databaseId).tier ?? 'open';
  const rows = order?.rows ?? [[null, null]];
  return {
    tier,
    files: rows.map(([templateId, count], i) => ({
      name: i === 0 ? 'data.csv' : `supplementary/${templateId.slice(templateId.indexOf('.') + 1)}.csv`,
      rows: count ?? EXTRACT_ROWS,
      template_id: templateId,
    })),
  };
}

// What a quote asks for the export: its breakdown's total, else its estimate.
function quotedTotal(answer) {
  const total = answer?.price_breakdown?.total_cny ?? answer?.estimated_cost;
  return Number.isFinite(total) ? total : 0;
}

// Charges a submitted dataset's export once; the refusal to give while the
// balance does not cover it, else null.
export function settleExport(state, datasetId) {
  const unsettled = own(state).unsettled;
  if (!unsettled.has(datasetId)) return null;
  if (!charge(state, unsettled.get(datasetId))) {
    return refuse(402, 'dataset_charge_pending', '交付时扣费未完成：余额不足，请充值后重试交付');
  }
  unsettled.delete(datasetId);
  return null;
}

function templates({ scenario, query }) {
  const databaseId = query.database_id ?? '';
  return scenario.research.templateFailures?.[databaseId] ?? ok(catalogueOf(scenario, databaseId));
}

function storageStatus({ scenario }) {
  return ok(storageOf(scenario));
}

// [method, path pattern, handler, needs a signed-in user]
export const DATASET_ROUTES = [
  ['GET', '/research/datasets/templates', templates, true],
  ['GET', '/research/datasets/storage-status', storageStatus, true],
  ['POST', '/research/datasets/quote', idempotent('quotesByKey', quote), true],
  ['POST', '/research/datasets', idempotent('submitsByKey', submit), true],
];

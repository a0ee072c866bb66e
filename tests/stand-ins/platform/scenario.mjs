// What a test can ask of the stand-in platform. A scenario is JSON; every
// field is optional and falls back to the default below. It is given when the
// platform starts (a file, see ./main.mjs) and can be replaced at any time
// with `POST /__scenario` (or `platform.setScenario(...)` in process).
//
//   down            every /api request is cut off without an answer, as if the
//                   platform could not be reached
//   policy          the privacy policy {policy_hash, version_label}; null makes
//                   GET /auth/privacy-consent fail with 503
//   requireConsent  POST /auth/login without the current policy hash is
//                   refused (400 privacy_consent_required)
//   accounts        "any" (any non-empty e-mail and password sign in; the user
//                   is named after the e-mail) or a list of
//                   {email, password, display_name}
//   tokens          which bearer tokens the other routes accept: "any"
//                   non-empty token, or only those "issued" by a sign-in
//   balance         {amount, currency, plan}; chat completions, method
//                   proposals and dataset exports (at delivery) are charged
//                   against amount
//   pricing         the answer of GET /pricing/sheet
//   chat            {replies, byAgent, chargeCny, delayMs, agentReplies}:
//                   scripted chat completions. A call takes the next reply of
//                   byAgent[X-Desktop-Agent-Id] if there is one, else the next
//                   of replies, else a default reply: with agentReplies, the
//                   realistic reply of the agent's family (./agents/) when
//                   there is one, otherwise an echo of the last user
//                   message. A reply is
//                   {content, finish_reason, charge_cny, usage, delayMs} or a
//                   route reply ({status, body, ...}, see below). A call whose
//                   charge exceeds the balance gets 402
//                   token_balance_insufficient and is not charged.
//   methodProposal  members laid over the answer of POST /research/desktop/ai/method-proposal
//                   (by default a proposal built from the request, see ./agents/analysis.mjs;
//                   a repeated idempotency_key replays the first answer, uncharged)
//   research        answers of the research routes: databases, entitlements,
//                   authorizations, templates (by database id), review (a
//                   scripted review of the user's attestations, see
//                   ./authorization.mjs), storageStatus, quote,
//                   rowsDelivery (row-level delivery for the controlled
//                   databases, see ./dataset.mjs); the
//                   catalogue's defaults: ./candidates.mjs; the dataset routes and their
//                   defaults: ./dataset.mjs
//   dataset         scripting of quotes and submits, see ./dataset.mjs
//   delivery        extraction jobs, descriptors and package content
//                   (./delivery.mjs)
//   routes          scripted replies by "METHOD /path" (the path under /api,
//                   without the query, e.g. "GET /billing/balance"). A single
//                   reply applies to every request; a list is used one reply
//                   per request, after which the built-in behaviour resumes.
//                   A reply is {status (default 200), body (JSON), text (a raw
//                   body instead), contentType, headers, delayMs, drop (cut the
//                   connection without an answer), hang (never answer), pass
//                   (the built-in answer, after delayMs: a list can then script
//                   a later request, or slow one down)}.
//
// Admin routes (not under /api, no token): GET/POST /__scenario (read or
// replace the scenario; replacing also resets balances, sessions and reply
// queues), GET/DELETE /__requests (the /api requests so far: method, path,
// query, headers, body, status, at; oldest first).

import { DEFAULT_REVIEW } from './authorization.mjs';
import { DEFAULT_CATALOGUE, DEFAULT_ENTITLEMENTS, DEFAULT_TEMPLATES } from './candidates.mjs';
import { DEFAULT_DATASET_EXPORT, DEFAULT_STORAGE } from './dataset.mjs';

export const DEFAULT_POLICY = Object.freeze({ policy_hash: 'sha256:5f1c0e9a7b2d4c6e', version_label: 'v2025.06' });

export const DEFAULT_PRICING = Object.freeze({
  currency: 'CNY',
  effective_charge: {
    flat_rate_model: 'gpt-5.6-luna',
    models: {
      'gpt-5.6-luna': { input_cny_per_1k: 0.01, output_cny_per_1k: 0.03, source: 'stand-in', multiplier: 1 },
    },
  },
  agent_defaults: { data_analysis: { intent_clarifier: 'gpt-5.6-luna', database_router: 'gpt-5.6-luna' } },
  dataset_export: DEFAULT_DATASET_EXPORT,
});

export const DEFAULT_RESEARCH = Object.freeze({
  databases: DEFAULT_CATALOGUE,
  entitlements: DEFAULT_ENTITLEMENTS,
  authorizations: { authorizations: [] },
  templates: DEFAULT_TEMPLATES,
  review: DEFAULT_REVIEW,
  storageStatus: { ...DEFAULT_STORAGE },
  quote: null,
});

export function defaultScenario() {
  return {
    down: false,
    policy: { ...DEFAULT_POLICY },
    requireConsent: false,
    accounts: 'any',
    tokens: 'any',
    balance: { amount: 100, currency: 'CNY', plan: 'standard' },
    pricing: structuredClone(DEFAULT_PRICING),
    chat: { replies: [], byAgent: {}, chargeCny: 0.02, delayMs: 0, agentReplies: false },
    methodProposal: null,
    research: structuredClone(DEFAULT_RESEARCH),
    dataset: {},
    routes: {},
  };
}

// The given scenario over the defaults (objects one level deep are merged,
// so {chat: {replies: [...]}} keeps the default charge).
export function normaliseScenario(given = {}) {
  const scenario = defaultScenario();
  for (const [key, value] of Object.entries(given ?? {})) {
    const base = scenario[key];
    const mergeable = base && typeof base === 'object' && !Array.isArray(base) && value && typeof value === 'object' && !Array.isArray(value);
    scenario[key] = mergeable ? { ...base, ...structuredClone(value) } : structuredClone(value);
  }
  return scenario;
}

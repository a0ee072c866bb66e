// The stand-in platform's built-in behaviour under /api, route by route.
// Each handler gets the request context and returns {status, body} (JSON),
// or answers on `ctx.res` itself and returns nothing.
import { ok, randomId, refuse, sleep } from '../http.mjs';
import { methodProposal as proposeMethods } from './agents/analysis.mjs';
import { agentReply } from './agents/index.mjs';
import { userText } from './agents/messages.mjs';
import { AUTHORIZATION_ROUTES } from './authorization.mjs';
import { charge } from './billing.mjs';
import { CANDIDATE_ROUTES } from './candidates.mjs';
import { DATASET_ROUTES } from './dataset.mjs';
import { DELIVERY_ROUTES } from './delivery.mjs';

const BALANCE_CODE = 'token_balance_insufficient';

// The user a sign-in gives for `email` under the scenario's accounts.
function signInUser(scenario, email, password) {
  if (typeof email !== 'string' || typeof password !== 'string' || email === '' || password === '') return null;
  if (scenario.accounts === 'any') {
    return { id: `usr_${Buffer.from(email).toString('hex').slice(0, 8)}`, email, display_name: email.split('@')[0] };
  }
  const account = (scenario.accounts ?? []).find((a) => a.email === email && a.password === password);
  if (!account) return null;
  const { password: _password, ...user } = account;
  return { id: user.id ?? `usr_${Buffer.from(email).toString('hex').slice(0, 8)}`, ...user };
}

function login(ctx) {
  const { scenario, state, body } = ctx;
  const { email, password, privacy_policy_hash: hash, privacy_consent_accepted: accepted } = body ?? {};
  if (scenario.requireConsent) {
    const current = scenario.policy?.policy_hash;
    if (!current || hash !== current || accepted !== true) {
      return refuse(400, 'privacy_consent_required', '请先阅读并同意当前版本的隐私协议');
    }
  }
  const user = signInUser(scenario, email, password);
  if (!user) return refuse(401, 'invalid_credentials', '邮箱或密码错误');
  const token = randomId('tok', 24);
  state.sessions.set(token, user);
  return ok({ token, user });
}

function privacyConsent({ scenario }) {
  if (!scenario.policy) return refuse(503, 'policy_unavailable', '隐私协议暂不可用');
  return ok(scenario.policy);
}

function balance({ state }) {
  return ok({ ...state.balance });
}

function pricingSheet({ scenario }) {
  return ok(scenario.pricing);
}

// The next scripted chat reply: the agent's own queue first, then the general one.
function nextChatReply(ctx) {
  const agent = ctx.headers['x-desktop-agent-id'];
  const byAgent = ctx.state.chatByAgent.get(agent);
  if (byAgent?.length) return byAgent.shift();
  if (ctx.state.chatReplies.length) return ctx.state.chatReplies.shift();
  return null;
}

function billingBlock(state, cny) {
  state.ledger += 1;
  return {
    charged_cny: cny.toFixed(4),
    usage_ledger_id: `led_${String(state.ledger).padStart(6, '0')}`,
    request_id: randomId('req', 12),
  };
}

async function chatCompletion(ctx) {
  const { scenario, state, body } = ctx;
  if (!body || typeof body !== 'object' || !Array.isArray(body.messages)) {
    return refuse(422, 'invalid_request', 'messages 必须是列表');
  }
  const reply = nextChatReply(ctx) ?? {};
  if (reply.status !== undefined) return reply; // a scripted failure or raw answer
  const delayMs = reply.delayMs ?? scenario.chat?.delayMs ?? 0;
  if (delayMs) await sleep(delayMs);
  const cny = Number(reply.charge_cny ?? scenario.chat?.chargeCny ?? 0);
  if (!charge(state, cny)) return refuse(402, BALANCE_CODE, '余额不足，请充值后重试');
  const agent = ctx.headers['x-desktop-agent-id'];
  const realistic = scenario.chat?.agentReplies ? agentReply(agent, body, { memories: state.agentMemories, user: ctx.user }) : null;
  const content = reply.content ?? realistic ?? `（stand-in 回复）${userText(body).slice(0, 40)}`;
  const usage = reply.usage ?? {
    prompt_tokens: 120,
    completion_tokens: 80,
    total_tokens: 200,
    completion_tokens_details: { reasoning_tokens: 0 },
  };
  return ok({
    id: randomId('chatcmpl', 12),
    object: 'chat.completion',
    model: body.model,
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: reply.finish_reason ?? 'stop' }],
    usage,
    quillmoor_billing: billingBlock(state, cny),
  });
}

// Idempotent by key: a repeated key replays the first answer without a second charge.
function methodProposal({ scenario, state, body }) {
  const key = body?.idempotency_key;
  if (typeof key === 'string' && state.proposals.has(key)) return ok(state.proposals.get(key));
  const cny = Number(scenario.chat?.chargeCny ?? 0);
  if (!charge(state, cny)) return refuse(402, BALANCE_CODE, '余额不足，请充值后重试');
  const answer = {
    proposal: proposeMethods(body),
    ai_request_id: randomId('air'),
    usage_ledger_id: randomId('led'),
    ...scenario.methodProposal,
    quillmoor_billing: billingBlock(state, cny),
  };
  if (typeof key === 'string') state.proposals.set(key, answer);
  return ok(answer);
}

// [method, path pattern, handler, needs a signed-in user]
export const ROUTES = [
  ['GET', '/auth/privacy-consent', privacyConsent, false],
  ['POST', '/auth/login', login, false],
  ['GET', '/billing/balance', balance, true],
  ['GET', '/pricing/sheet', pricingSheet, true],
  ['POST', '/ai/v1/chat/completions', chatCompletion, true],
  ['POST', '/research/desktop/ai/method-proposal', methodProposal, true],
  ...CANDIDATE_ROUTES,
  ...AUTHORIZATION_ROUTES,
  ...DATASET_ROUTES,
  ...DELIVERY_ROUTES,
];

// The route for a method and path, with the path's parameters.
export function findRoute(method, path) {
  const parts = path.split('/');
  let pathKnown = false;
  for (const [routeMethod, pattern, handler, needsUser] of ROUTES) {
    const patternParts = pattern.split('/');
    if (patternParts.length !== parts.length) continue;
    const params = {};
    const matches = patternParts.every((p, i) => {
      if (p.startsWith(':')) {
        if (parts[i] === '') return false;
        params[p.slice(1)] = decodeURIComponent(parts[i]);
        return true;
      }
      return p === parts[i];
    });
    if (!matches) continue;
    pathKnown = true;
    if (routeMethod === method) return { handler, params, needsUser };
  }
  return pathKnown ? { methodNotAllowed: true } : null;
}

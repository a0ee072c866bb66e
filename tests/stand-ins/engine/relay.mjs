// The AI relay: the page hands the engine a platform request
// ({kind, platform_base, path, headers, body, timeout_s}) and the engine
// makes it on the page's behalf. The request goes to STANDIN_PLATFORM_URL
// (the stand-in platform's API base) when that is set, else to the job's
// platform_base. A job is "running" until the platform answers ("done", with
// http_status and result: the parsed JSON, or {raw} for any other body), the
// request fails or times out ("error"), or the page cancels it ("cancelled").
import { randomId, sleep } from '../http.mjs';

const KINDS = new Set(['chat', 'method_proposal']);
const HOP_BY_HOP = new Set(['host', 'content-length', 'connection', 'transfer-encoding', 'keep-alive']);

// What is wrong with a submitted job request, or null when it is usable.
export function invalidJobRequest(job) {
  if (!job || typeof job !== 'object' || Array.isArray(job)) return '作业请求必须是 JSON 对象';
  if (!KINDS.has(job.kind)) return `未知的 kind：${job.kind}`;
  if (typeof job.path !== 'string' || !job.path.startsWith('/')) return 'path 必须以 / 开头';
  if (typeof job.platform_base !== 'string' || !/^https?:\/\//i.test(job.platform_base)) {
    return 'platform_base 必须是 http(s) 地址';
  }
  if (!job.headers || typeof job.headers !== 'object' || Array.isArray(job.headers)) return 'headers 必须是对象';
  if (typeof job.timeout_s !== 'number' || !(job.timeout_s > 0)) return 'timeout_s 必须是正数';
  return null;
}

function forwardHeaders(headers) {
  const out = {};
  for (const [name, value] of Object.entries(headers)) {
    if (!HOP_BY_HOP.has(name.toLowerCase()) && typeof value === 'string') out[name] = value;
  }
  return out;
}

function resultOf(text) {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return { raw: text };
  }
}

// `settings()` gives the relay knobs of the current scenario (see ./scenario.mjs).
export function createRelay({ platformUrl, settings }) {
  const jobs = new Map();

  async function run(job, request) {
    const base = platformUrl || request.platform_base;
    const target = `${base.replace(/\/+$/, '')}${request.path}`;
    job.target = target;
    const holdMs = Number(settings().holdMs ?? 0);
    if (holdMs) await sleep(holdMs);
    if (job.status !== 'running') return;
    const timer = setTimeout(() => job.controller.abort(new Error('timeout')), request.timeout_s * 1000);
    try {
      const response = await fetch(target, {
        method: 'POST',
        headers: forwardHeaders(request.headers),
        body: request.body === null || request.body === undefined ? undefined : JSON.stringify(request.body),
        signal: job.controller.signal,
      });
      const text = await response.text();
      if (job.status !== 'running') return;
      Object.assign(job, { status: 'done', httpStatus: response.status, result: resultOf(text) });
    } catch (error) {
      if (job.status !== 'running') return;
      const timedOut = job.controller.signal.reason?.message === 'timeout';
      job.status = 'error';
      job.error = timedOut
        ? { code: 'timeout', message: '平台请求超时' }
        : { code: 'network_error', message: `平台不可达：${error?.cause?.code ?? error?.message ?? error}` };
    } finally {
      clearTimeout(timer);
      job.endedAt = Date.now();
    }
  }

  return {
    // Accepts a valid job request and starts it; returns the job id.
    submit(request) {
      const job = {
        id: randomId('aij', 12),
        kind: request.kind,
        startedAt: Date.now(),
        endedAt: null,
        status: 'running',
        httpStatus: null,
        result: null,
        error: null,
        controller: new AbortController(),
        target: null,
      };
      jobs.set(job.id, job);
      run(job, request);
      return job.id;
    },
    get(id) {
      const job = jobs.get(id);
      if (!job) return null;
      const end = job.endedAt ?? Date.now();
      return {
        job_id: job.id,
        kind: job.kind,
        status: job.status,
        elapsed_s: Math.round((end - job.startedAt) / 100) / 10,
        http_status: job.httpStatus,
        result: job.result,
        error: job.error,
      };
    },
    cancel(id) {
      const job = jobs.get(id);
      if (!job) return null;
      if (job.status === 'running') {
        job.status = 'cancelled';
        job.endedAt = Date.now();
        job.controller.abort(new Error('cancelled'));
      }
      return this.get(id);
    },
  };
}

// Small HTTP helpers shared by the stand-in engine and the stand-in platform.
import { createHash } from 'node:crypto';

// The shell's page origin, and the origin a page has when its own cannot be
// named (some web views send "null" for a custom scheme).
export const SHELL_ORIGINS = new Set(['corvanta://app', 'null']);

// Reads a request's body as a Buffer.
export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The parts between the delimiters of a multipart body, as views of it (no
// copies): a package uploaded whole may be larger than the longest text
// JavaScript can hold, so the body is never read as text.
function multipartParts(buffer, boundary) {
  const delimiter = Buffer.from(`--${boundary}`, 'latin1');
  const parts = [];
  for (let at = buffer.indexOf(delimiter); at >= 0; ) {
    const start = at + delimiter.length;
    const next = buffer.indexOf(delimiter, start);
    // The closing delimiter ("--boundary--") is followed by no part.
    if (next < 0) break;
    parts.push(buffer.subarray(start, next));
    at = next;
  }
  return parts;
}

// The parts of a multipart form: each field's name, and for a file its
// name, type, size and SHA-256, with its bytes as `content` (not enumerable,
// so kept out of request logs).
function multipartFields(type, buffer) {
  const boundary = /boundary="?([^";]+)"?/i.exec(type)?.[1];
  if (!boundary) return [];
  return multipartParts(buffer, boundary).map((part) => {
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString('latin1');
    // Each part ends with the CRLF that precedes the next boundary.
    const content = part.subarray(split + 4, part.length - 2);
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? '';
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    if (filename === undefined) return { name };
    const file = {
      name,
      filename: Buffer.from(filename, 'latin1').toString('utf8'),
      type: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1]?.trim() ?? '',
      size: content.length,
      sha256: createHash('sha256').update(content).digest('hex'),
    };
    return Object.defineProperty(file, 'content', { value: content });
  });
}

// The body as the request's content type says: parsed JSON (or the text,
// when it does not parse), a note of the parts of a multipart form, the text
// otherwise; undefined when there is none.
export function decodeBody(headers, buffer) {
  if (!buffer.length) return undefined;
  const type = String(headers['content-type'] ?? '');
  if (type.startsWith('multipart/form-data')) {
    return { multipart: true, bytes: buffer.length, fields: multipartFields(type, buffer) };
  }
  const text = buffer.toString('utf8');
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// The request's path (percent-decoding left to the caller) and query.
export function splitUrl(url) {
  const parsed = new URL(url, 'http://stand-in');
  return { path: parsed.pathname, query: Object.fromEntries(parsed.searchParams) };
}

// Answers with JSON; `extra` are further headers.
export function sendJson(res, status, value, extra = {}) {
  if (res.headersSent || res.destroyed) return;
  const body = value === undefined ? '' : JSON.stringify(value);
  res.writeHead(status, {
    ...extra,
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(body),
  });
  res.end(body);
}

export function sendText(res, status, text, contentType = 'text/plain; charset=utf-8', extra = {}) {
  if (res.headersSent || res.destroyed) return;
  res.writeHead(status, { ...extra, 'content-type': contentType, 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

// The error body both services use: {detail: {code, message}}.
export const failure = (code, message) => ({ detail: { code, message } });

// A route's answer: a JSON body, or a refusal with the error body and any further detail fields.
export const ok = (body) => ({ status: 200, body });
export const refuse = (status, code, message, more = {}) => ({ status, body: { detail: { code, message, ...more } } });
// A scenario's scripted answer {status (200 when left out), body} as a route's answer.
export const scripted = (reply) => ({ status: reply.status ?? 200, body: reply.body });

// CORS headers for an allowed origin (none for any other, so the browser
// refuses the answer to foreign pages).
export function corsHeaders(req, { allowHeaders, allowMethods, origins = SHELL_ORIGINS }) {
  const origin = req.headers.origin;
  if (origin === undefined || !origins.has(origin)) return {};
  const headers = { 'access-control-allow-origin': origin, vary: 'Origin' };
  if (req.method === 'OPTIONS') {
    headers['access-control-allow-methods'] = allowMethods.join(', ');
    headers['access-control-allow-headers'] = allowHeaders.join(', ');
    headers['access-control-max-age'] = '600';
  }
  return headers;
}

// Wraps `res` so that every answer carries `headers` (the CORS headers).
export function withHeaders(res, headers) {
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (status, more = {}) => writeHead(status, { ...headers, ...more });
  return res;
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// A random id: prefix, "_" and `length` characters of [a-z0-9].
export function randomId(prefix, length = 8) {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let id = '';
  for (let i = 0; i < length; i += 1) id += alphabet[Math.floor(Math.random() * alphabet.length)];
  return `${prefix}_${id}`;
}

// The admin routes both stand-ins offer to tests: read or change the scenario
// (`setScenario` applies a POSTed one), read or clear the requests received.
export function handleAdminRequest(req, res, path, body, { scenario, setScenario, requests }) {
  if (path === '/__scenario' && req.method === 'GET') return sendJson(res, 200, scenario);
  if (path === '/__scenario' && req.method === 'POST') {
    setScenario(body ?? {});
    return sendJson(res, 200, scenario);
  }
  if (path === '/__requests' && req.method === 'GET') return sendJson(res, 200, requests);
  if (path === '/__requests' && req.method === 'DELETE') {
    requests.length = 0;
    return sendJson(res, 200, { ok: true });
  }
  return sendJson(res, 404, failure('not_found', path));
}

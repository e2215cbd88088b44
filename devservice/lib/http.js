'use strict';
// Small HTTP helpers: the response envelope, CORS, bodies and multipart forms.

const { ApiError } = require('./errors');

// Marker returned by handlers that wrote the response themselves.
const HANDLED = Symbol('handled');

function sendJson(res, status, value, extraHeaders = {}) {
  if (res.headersSent || res.destroyed) return;
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...extraHeaders,
  });
  res.end(body);
}

function sendSuccess(res, data) {
  const env = { code: 'success', message: 'ok' };
  if (data !== undefined) env.data = data;
  sendJson(res, 200, env);
}

function sendError(res, err) {
  if (err instanceof ApiError) {
    sendJson(res, err.status, { code: err.code, message: err.message, data: err.data ?? null });
  } else {
    sendJson(res, 500, { code: 'internal_error', message: '服务内部错误', data: null });
  }
}

// Origins the app may call from: the app's own scheme and loopback pages for
// browser tests. Anything else gets no CORS headers (the browser then blocks).
function originAllowed(origin) {
  if (!origin) return false;
  if (origin === 'bv://localhost') return true;
  return /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

const ALLOWED_HEADERS = ['authorization', 'content-type', 'range', 'if-range', 'accept', 'cache-control', 'last-event-id'];

function corsHeaders(req) {
  const origin = req.headers.origin;
  if (!originAllowed(origin)) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Vary': 'Origin',
    'Access-Control-Expose-Headers': 'Content-Length, Content-Range, Accept-Ranges, ETag',
  };
}

// Answers a CORS preflight. Returns true when the request was one.
function handlePreflight(req, res) {
  if (req.method !== 'OPTIONS') return false;
  const origin = req.headers.origin;
  if (!originAllowed(origin)) {
    res.writeHead(403, { 'Content-Length': 0 });
    res.end();
    return true;
  }
  const asked = String(req.headers['access-control-request-headers'] || '')
    .split(',').map((h) => h.trim().toLowerCase()).filter(Boolean);
  const headers = asked.filter((h) => ALLOWED_HEADERS.includes(h));
  res.writeHead(204, {
    ...corsHeaders(req),
    'Access-Control-Allow-Methods': 'GET, POST, HEAD, OPTIONS',
    'Access-Control-Allow-Headers': (headers.length ? headers : ALLOWED_HEADERS).join(', '),
    'Access-Control-Max-Age': '600',
    'Content-Length': 0,
  });
  res.end();
  return true;
}

// Reads the whole request body, refusing more than `limit` bytes.
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let refused = false;
    req.on('data', (chunk) => {
      if (refused) return;
      size += chunk.length;
      if (size > limit) {
        refused = true;
        reject(new ApiError('payload_too_large', '请求体过大', 413));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => { if (!refused) resolve(Buffer.concat(chunks)); });
    req.on('error', reject);
  });
}

function headerParam(value, name) {
  const m = new RegExp(`(?:^|;)\\s*${name}\\*?=\\s*(?:"([^"]*)"|([^;]*))`, 'i').exec(value || '');
  if (!m) return undefined;
  return m[1] !== undefined ? m[1] : m[2].trim();
}

// Parses a multipart/form-data body into {fields, files}.
function parseMultipart(buf, contentType) {
  const boundary = headerParam(contentType, 'boundary');
  if (!boundary) throw new ApiError('bad_request', '缺少 multipart boundary', 400);
  const delim = Buffer.from(`--${boundary}`);
  const fields = {};
  const files = [];
  let pos = buf.indexOf(delim);
  if (pos < 0) throw new ApiError('bad_request', 'multipart 格式错误', 400);
  for (;;) {
    pos += delim.length;
    if (buf.slice(pos, pos + 2).toString() === '--') break;
    if (buf.slice(pos, pos + 2).toString() === '\r\n') pos += 2;
    const headEnd = buf.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) throw new ApiError('bad_request', 'multipart 格式错误', 400);
    const next = buf.indexOf(Buffer.concat([Buffer.from('\r\n'), delim]), headEnd + 4);
    if (next < 0) throw new ApiError('bad_request', 'multipart 格式错误', 400);
    const headers = {};
    for (const line of buf.slice(pos, headEnd).toString('utf8').split('\r\n')) {
      const i = line.indexOf(':');
      if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
    }
    const data = buf.slice(headEnd + 4, next);
    const disposition = headers['content-disposition'] || '';
    const name = headerParam(disposition, 'name');
    const filename = headerParam(disposition, 'filename');
    if (filename !== undefined) {
      files.push({ field: name, filename, contentType: headers['content-type'] || 'application/octet-stream', data });
    } else if (name !== undefined) {
      fields[name] = data.toString('utf8');
    }
    pos = next + 2;
  }
  return { fields, files };
}

// Turns a raw body into the value handlers read: a JSON value, a multipart
// form, or undefined for an empty body.
function parseBody(buf, contentType) {
  const type = String(contentType || '').toLowerCase();
  if (type.startsWith('multipart/form-data')) return { multipart: parseMultipart(buf, contentType) };
  if (!buf.length) return {};
  const text = buf.toString('utf8').trim();
  if (!text) return {};
  try {
    return { json: JSON.parse(text) };
  } catch {
    throw new ApiError('bad_request', '请求体不是合法 JSON', 400);
  }
}

module.exports = {
  HANDLED, sendJson, sendSuccess, sendError, originAllowed, corsHeaders,
  handlePreflight, readBody, parseBody, parseMultipart,
};

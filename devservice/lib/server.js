'use strict';
// The development service: one HTTP server that answers the client's API
// under "/api", attachment files under "/files", the release manifest, and
// the test control path under "/__control".

const http = require('http');
const { Router } = require('./router');
const { State } = require('./state');
const { Hub } = require('./hub');
const { Faults } = require('./faults');
const { RequestLog } = require('./reqlog');
const { TokenSigner } = require('./tokens');
const { authenticate } = require('./auth');
const { ApiError, fail } = require('./errors');
const {
  HANDLED, sendSuccess, sendError, sendJson, handlePreflight, readBody, parseBody, corsHeaders,
} = require('./http');
const { serveFile } = require('./files');
const { Release } = require('./release');
const { Replies } = require('./replies');
const { seed, DEMO } = require('./seed');
const control = require('./control');

const API_AREAS = ['auth', 'account', 'badges', 'agents', 'conversations', 'shares', 'approvals',
  'contacts', 'rooms', 'uploads', 'stream', 'sync', 'updates'];

const BODY_LIMIT = 60 * 1024 * 1024;

// Timing and behaviour settings; tests change them through the control path.
const DEFAULT_CONFIG = {
  keepalive_ms: 15000,       // comment lines on idle event streams
  reply_delay_ms: 300,       // before an agent starts answering
  reply_piece_ms: 60,        // between streamed pieces of a reply
  room_reply_delay_ms: 800,  // before an agent answers in a room
  split_writes: false,       // write each stream block in two pieces
  kick_other_devices: true,  // a sign-in on another device ends older sessions
  code_ttl_s: 600,           // registration code lifetime
};

function buildApi(svc) {
  const router = new Router();
  for (const area of API_AREAS) require(`./api/${area}`).register(router, svc);
  return router;
}

async function handleApi(svc, router, req, res, url) {
  const path = url.pathname.slice('/api'.length) || '/';
  const found = router.match(req.method, path);
  if (!found) throw fail.notFound(`接口不存在: ${req.method} ${path}`);
  if (found.allowed) throw new ApiError('method_not_allowed', `不支持的方法: ${req.method}`, 405);
  const { route, params } = found;
  const parsed = req.method === 'GET' || req.method === 'HEAD' ? {} : parseBody(req.rawBody, req.headers['content-type']);
  const body = parsed.json;
  if (body !== undefined && (typeof body !== 'object' || body === null || Array.isArray(body))) {
    throw fail.badRequest('请求体必须是 JSON 对象');
  }
  const ctx = {
    req, res, params, url, query: url.searchParams, body: body || {}, form: parsed.multipart || null,
    auth: null,
  };
  if (route.auth === 'user' || route.auth === 'share') ctx.auth = authenticate(svc, req, route.auth);
  else if (route.auth === 'optional') {
    try { ctx.auth = authenticate(svc, req, 'share'); } catch { ctx.auth = null; }
  }
  const result = await route.handler(ctx);
  if (result === HANDLED) return;
  sendSuccess(res, result === undefined ? null : result);
}

async function dispatch(svc, router, req, res) {
  const url = new URL(req.url, 'http://localhost');
  const path = url.pathname;
  // CORS headers go on every answer of an admitted origin.
  const cors = corsHeaders(req);
  for (const [k, v] of Object.entries(cors)) res.setHeader(k, v);

  if (path === '/__control' || path.startsWith('/__control/')) {
    await control.handle(svc, req, res, url);
    return;
  }
  svc.log.record(req, req.rawBody);
  if (handlePreflight(req, res)) return;

  const run = async () => {
    try {
      if (path.startsWith('/api/') || path === '/api') {
        await handleApi(svc, router, req, res, url);
      } else if (path.startsWith('/files/') && (req.method === 'GET' || req.method === 'HEAD')) {
        const id = decodeSafe(path.split('/')[2]);
        const file = id && svc.state.files.get(id);
        if (!file) throw fail.notFound('文件不存在');
        serveFile(req, res, file);
      } else if (path.startsWith('/updates/') && (req.method === 'GET' || req.method === 'HEAD')) {
        svc.release.handle(req, res, path.slice('/updates'.length));
      } else if (path === '/' && req.method === 'GET') {
        sendJson(res, 200, { name: 'brivane devservice', api: `${svc.state.origin}/api` });
      } else {
        throw fail.notFound();
      }
    } catch (err) {
      if (!(err instanceof ApiError)) console.error('devservice: handler error:', err && err.stack ? err.stack : err);
      if (!res.headersSent) sendError(res, err);
      else res.destroy();
    }
  };

  const answer = svc.faults.take(req.method, path);
  if (answer) await svc.faults.apply(answer, req, res, run);
  else await run();
}

function decodeSafe(s) {
  try { return decodeURIComponent(s || ''); } catch { return ''; }
}

// Starts the service. Resolves to {server, host, port, origin, url, svc, close}.
async function start(options = {}) {
  const host = options.host || '127.0.0.1';
  const port = options.port === undefined ? 8787 : Number(options.port);
  const config = { ...DEFAULT_CONFIG, ...(options.config || {}) };
  const svc = {
    config,
    state: null,
    hub: new Hub(config),
    faults: new Faults(),
    log: new RequestLog(),
    signer: new TokenSigner(),
    release: null,
    replies: null,
    demo: DEMO,
  };
  const router = buildApi(svc);
  svc.router = router;

  const server = http.createServer((req, res) => {
    readBody(req, BODY_LIMIT).then((raw) => {
      req.rawBody = raw;
      return dispatch(svc, router, req, res);
    }).catch((err) => {
      if (!res.headersSent) sendError(res, err);
      if (err instanceof ApiError && err.status === 413) req.socket.destroy();
    });
  });
  server.keepAliveTimeout = 5000;
  // Long-lived streams and hanging answers must not be timed out by Node.
  server.requestTimeout = 0;
  server.headersTimeout = 60000;

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => { server.off('error', reject); resolve(); });
  });
  const addr = server.address();
  const shownHost = addr.family === 'IPv6' ? `[${addr.address}]` : addr.address;
  const origin = `http://${shownHost}:${addr.port}`;
  svc.origin = origin;
  svc.release = new Release(svc, { keyDir: options.keyDir, version: options.releaseVersion, packagePath: options.packagePath, releaseDir: options.releaseDir });
  svc.replies = new Replies(svc);
  svc.reset = () => {
    svc.replies.cancelAll();
    svc.hub.drop({ all: true });
    svc.faults.clear();
    svc.log.clear();
    svc.state = new State(origin);
    seed(svc.state);
    svc.release.set({});
    Object.assign(config, DEFAULT_CONFIG, options.config || {});
  };
  svc.reset();

  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  const close = () => new Promise((resolve) => {
    svc.replies.cancelAll();
    svc.hub.drop({ all: true }, 'destroy');
    svc.faults.clear();
    server.close(() => resolve());
    for (const s of sockets) s.destroy();
    svc.release.dispose();
  });

  return { server, host: addr.address, port: addr.port, origin, url: origin, svc, close, demo: DEMO };
}

module.exports = { start, DEFAULT_CONFIG };

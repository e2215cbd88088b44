'use strict';
// Test fixture: a service on a free port, with small HTTP helpers that see
// raw statuses, headers and bodies.

const http = require('http');
const { start } = require('../lib/server');

// Fast timings so streamed replies finish quickly.
const FAST = { reply_delay_ms: 10, reply_piece_ms: 5, room_reply_delay_ms: 20 };

async function startService(config = {}) {
  const svc = await start({ port: 0, host: '127.0.0.1', config: { ...FAST, ...config } });
  const base = svc.origin;
  const t = {
    svc,
    base,
    api: (path, opts = {}) => request(`${base}/api${path}`, opts),
    control: async (path, body, method) => {
      const res = await request(`${base}/__control${path}`, { method: method || (body === undefined ? 'GET' : 'POST'), json: body });
      return res.json;
    },
    signIn: async (email = svc.demo.email, deviceId = 'test-device', password = svc.demo.password) => {
      const res = await t.api('/auth/password-login', { json: { email, password, client_type: 'desktop', device_id: deviceId } });
      if (!res.json || res.json.code !== 'success') throw new Error(`sign-in failed: ${res.text}`);
      return res.json.data.access_token;
    },
    close: () => svc.close(),
  };
  return t;
}

// One HTTP request. opts: method, headers, token, json (body), body (raw).
// Resolves {status, headers, body (Buffer), text, json}; rejects when the
// connection breaks before the body ends.
function request(url, opts = {}) {
  return new Promise((resolve, reject) => {
    const headers = { ...(opts.headers || {}) };
    let body = opts.body;
    if (opts.json !== undefined) {
      body = Buffer.from(JSON.stringify(opts.json));
      headers['Content-Type'] = 'application/json';
    }
    if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
    const method = opts.method || (body !== undefined ? 'POST' : 'GET');
    const req = http.request(url, { method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, text, json });
      });
      res.on('aborted', () => reject(Object.assign(new Error('aborted'), { partial: Buffer.concat(chunks), status: res.statusCode })));
      res.on('error', (err) => reject(Object.assign(err, { partial: Buffer.concat(chunks), status: res.statusCode })));
    });
    req.on('error', reject);
    if (opts.timeoutMs) req.setTimeout(opts.timeoutMs, () => req.destroy(Object.assign(new Error('timeout'), { timeout: true })));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Opens an event stream and collects its blocks. Returns {status, blocks,
// frames (parsed data payloads), comments, waitFor(pred, ms), close()}.
function openStream(base, token) {
  return new Promise((resolve, reject) => {
    const headers = { Accept: 'text/event-stream' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const req = http.get(`${base}/api/chat/stream`, { headers }, (res) => {
      const s = { status: res.statusCode, headers: res.headers, blocks: [], frames: [], comments: [], ended: false, raw: '' };
      const waiters = new Set();
      const check = () => { for (const w of [...waiters]) w(); };
      let buf = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        s.raw += chunk;
        buf += chunk;
        let i;
        while ((i = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, i);
          buf = buf.slice(i + 2);
          s.blocks.push(block);
          const data = block.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).replace(/^ /, ''));
          if (data.length) s.frames.push(JSON.parse(data.join('\n')));
          else s.comments.push(block);
        }
        check();
      });
      res.on('end', () => { s.ended = true; check(); });
      res.on('close', () => { s.ended = true; check(); });
      s.waitFor = (pred, ms = 3000) => new Promise((ok, fail) => {
        const w = () => {
          let v;
          try { v = pred(s); } catch (e) { waiters.delete(w); clearTimeout(timer); fail(e); return; }
          if (v) { waiters.delete(w); clearTimeout(timer); ok(v); }
        };
        const timer = setTimeout(() => { waiters.delete(w); fail(new Error(`stream wait timed out; frames: ${JSON.stringify(s.frames).slice(0, 800)}`)); }, ms);
        waiters.add(w);
        w();
      });
      s.close = () => req.destroy();
      resolve(s);
    });
    req.on('error', reject);
  });
}

// The JSON payload of a JWT-shaped token.
function tokenPayload(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

module.exports = { startService, request, openStream, tokenPayload };

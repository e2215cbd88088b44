'use strict';
// Scripted answers for tests: the next N requests to a path get a given
// status, delay, body, a body cut off mid-way, or no answer at all.

const { corsHeaders } = require('./http');

class Faults {
  constructor() {
    this.rules = [];
    this.hanging = new Set();
  }

  // rule: {method?, path, prefix?: bool, answers: [answer]} or a single answer
  // with `times` (default 1). An answer: {status?, delay_ms?, body?, headers?,
  // cut_after?, hang?}. An answer with neither status nor body lets the real
  // handler answer (after the delay, cut off when cut_after is given).
  add(rule) {
    if (!rule || typeof rule.path !== 'string' || !rule.path.startsWith('/')) {
      throw new Error('script needs a path beginning with "/"');
    }
    let answers = rule.answers;
    if (!Array.isArray(answers)) {
      const { method: _method, path: _path, prefix: _prefix, times, ...one } = rule;
      const n = Number.isInteger(times) && times > 0 ? times : 1;
      answers = Array.from({ length: n }, () => ({ ...one }));
    }
    if (!answers.length) throw new Error('script needs at least one answer');
    const entry = { method: rule.method ? String(rule.method).toUpperCase() : null, path: rule.path, prefix: !!rule.prefix, answers: answers.map((a) => ({ ...a })) };
    this.rules.push(entry);
    return entry;
  }

  // Takes the next scripted answer for a request, or null.
  take(method, pathname) {
    for (const r of this.rules) {
      if (r.method && r.method !== method) continue;
      if (r.prefix ? !pathname.startsWith(r.path) : pathname !== r.path) continue;
      const answer = r.answers.shift();
      if (!r.answers.length) this.rules.splice(this.rules.indexOf(r), 1);
      return answer;
    }
    return null;
  }

  list() {
    return this.rules.map((r) => ({ method: r.method, path: r.path, prefix: r.prefix, remaining: r.answers.length }));
  }

  clear() {
    this.rules = [];
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
  }

  // Applies an answer. Calls next() when the real handler should answer.
  async apply(answer, req, res, next) {
    if (answer.delay_ms > 0) await new Promise((r) => setTimeout(r, answer.delay_ms));
    if (res.destroyed) return;
    if (answer.hang) {
      this.hanging.add(res);
      res.on('close', () => this.hanging.delete(res));
      return;
    }
    const scripted = answer.status !== undefined || answer.body !== undefined;
    if (!scripted) {
      if (Number.isInteger(answer.cut_after)) cutAfter(res, answer.cut_after);
      next();
      return;
    }
    const status = Number.isInteger(answer.status) ? answer.status : 200;
    let body = answer.body;
    let type = 'application/json; charset=utf-8';
    if (body === undefined || body === null) body = '';
    else if (typeof body !== 'string') body = JSON.stringify(body);
    else type = 'text/plain; charset=utf-8';
    if (answer.body_base64) body = Buffer.from(answer.body_base64, 'base64');
    const buf = Buffer.isBuffer(body) ? body : Buffer.from(body);
    res.writeHead(status, { ...corsHeaders(req), 'Content-Type': type, 'Content-Length': buf.length, ...(answer.headers || {}) });
    if (Number.isInteger(answer.cut_after) && answer.cut_after < buf.length) {
      res.write(buf.subarray(0, answer.cut_after), () => setTimeout(() => res.destroy(), 20));
      return;
    }
    res.end(buf);
  }
}

// Lets a real answer through for its first n body bytes, then cuts the
// connection.
function cutAfter(res, n) {
  let sent = 0;
  const origWrite = res.write.bind(res);
  const origEnd = res.end.bind(res);
  const cut = () => setTimeout(() => res.destroy(), 20);
  const take = (chunk, enc) => {
    if (chunk === undefined || chunk === null) return null;
    const buf = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, typeof enc === 'string' ? enc : 'utf8');
    const room = Math.max(0, n - sent);
    sent += buf.length;
    return { part: buf.subarray(0, room), over: buf.length > room };
  };
  res.write = (chunk, enc, cb) => {
    const t = take(chunk, enc);
    if (!t) return true;
    if (t.part.length) origWrite(t.part);
    if (t.over) { cut(); return false; }
    if (typeof enc === 'function') enc(); else if (typeof cb === 'function') cb();
    return true;
  };
  res.end = (chunk, enc, cb) => {
    const t = take(chunk, enc);
    if (t && t.part.length) origWrite(t.part);
    if (t && t.over) { cut(); return res; }
    return origEnd(undefined, undefined, typeof chunk === 'function' ? chunk : cb);
  };
}

module.exports = { Faults };

'use strict';
// The log of requests the service received, read by tests through the
// control path. Bounded: the oldest entries go first.

const TEXT_LIMIT = 64 * 1024;

class RequestLog {
  constructor(max = 5000) {
    this.max = max;
    this.entries = [];
    this.seq = 0;
  }

  record(req, body) {
    const type = String(req.headers['content-type'] || '').toLowerCase();
    const textual = !type || type.includes('json') || type.startsWith('text/') || type.includes('x-www-form-urlencoded');
    const entry = {
      seq: ++this.seq,
      time: Date.now(),
      method: req.method,
      path: req.url,
      headers: { ...req.headers },
      body: body.length && textual ? body.subarray(0, TEXT_LIMIT).toString('utf8') : null,
      body_bytes: body.length,
    };
    this.entries.push(entry);
    if (this.entries.length > this.max) this.entries.shift();
    return entry;
  }

  query({ since = 0, path, method } = {}) {
    return this.entries.filter((e) => e.seq > since
      && (!path || e.path.split('?')[0] === path || e.path.startsWith(path))
      && (!method || e.method === method));
  }

  clear() { this.entries = []; }
}

module.exports = { RequestLog };

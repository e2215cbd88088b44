'use strict';
// Open event streams and the delivery of frames to them.
//
// A stream belongs to one account. A stream opened with a share access token
// also carries that share's id and sees only frames published for that share;
// a stream opened with the account's own token sees only frames without a share.

class Hub {
  constructor(config) {
    this.config = config; // read live: keepalive_ms, split_writes
    this.streams = new Set();
    this.nextId = 1;
  }

  // Registers an open response as a stream and starts its keep-alive comments.
  attach(res, { accountId, shareId = null, sessionId = null }) {
    const stream = { id: this.nextId++, res, accountId, shareId, sessionId, opened_at: Date.now() };
    this.streams.add(stream);
    const tick = () => {
      if (!this.streams.has(stream)) return;
      this.write(stream, ': keep-alive\n\n');
      stream.timer = setTimeout(tick, this.config.keepalive_ms);
    };
    stream.timer = setTimeout(tick, this.config.keepalive_ms);
    const done = () => this.detach(stream);
    res.on('close', done);
    res.on('error', done);
    return stream;
  }

  detach(stream) {
    clearTimeout(stream.timer);
    this.streams.delete(stream);
  }

  write(stream, text) {
    const { res } = stream;
    if (res.destroyed || res.writableEnded) { this.detach(stream); return false; }
    if (this.config.split_writes && text.length > 2) {
      // Deliver one block in two writes so clients must join pieces.
      const cut = Math.floor(text.length / 2);
      res.write(text.slice(0, cut));
      res.write(text.slice(cut));
    } else {
      res.write(text);
    }
    return true;
  }

  // Sends one frame (a JSON value, or raw block text) to the streams that
  // match the target. Returns how many streams got it.
  publish(target, frame) {
    const text = typeof frame === 'string' ? ensureBlock(frame) : `data: ${JSON.stringify(frame)}\n\n`;
    let n = 0;
    for (const s of [...this.streams]) {
      if (!matches(s, target)) continue;
      if (this.write(s, text)) n += 1;
    }
    return n;
  }

  // Closes matching streams: "end" finishes the body cleanly, "destroy" cuts
  // the connection. Returns how many were closed.
  drop(target = {}, mode = 'end') {
    let n = 0;
    for (const s of [...this.streams]) {
      if (!matches(s, target, true)) continue;
      this.detach(s);
      if (mode === 'destroy') s.res.destroy(); else s.res.end();
      n += 1;
    }
    return n;
  }

  count(target = {}) {
    return [...this.streams].filter((s) => matches(s, target, true)).length;
  }

  list() {
    return [...this.streams].map((s) => ({
      id: s.id, account_id: s.accountId, share_id: s.shareId, opened_at: s.opened_at,
    }));
  }
}

// target: {all} | {accountId, shareId, sessionId}. Without `loose`, a missing
// shareId means "frames of the account's own streams only".
function matches(stream, target, loose = false) {
  if (target.all) return true;
  if (target.sessionId && stream.sessionId !== target.sessionId) return false;
  if (target.accountId && stream.accountId !== target.accountId) return false;
  if (target.shareId !== undefined && target.shareId !== null) return stream.shareId === target.shareId;
  if (loose) return true;
  return stream.shareId === null;
}

function ensureBlock(text) {
  return text.endsWith('\n\n') ? text : `${text.replace(/\n?$/, '\n')}\n`;
}

module.exports = { Hub };

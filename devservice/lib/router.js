'use strict';
// Path patterns with ":name" segments, matched per method.

class Router {
  constructor() {
    this.routes = [];
  }

  // opts.auth: "user" (default; the account's own token), "share" (own token
  // or a share access token; the handler checks the share's scope),
  // "optional" or "none".
  add(method, pattern, handler, opts = {}) {
    const parts = pattern.split('/').filter(Boolean);
    this.routes.push({ method, parts, handler, auth: opts.auth || 'user', pattern });
    return this;
  }

  get(p, h, o) { return this.add('GET', p, h, o); }
  post(p, h, o) { return this.add('POST', p, h, o); }

  // Returns {route, params}, {allowed: [methods]} when only the method
  // differs, or null.
  match(method, path) {
    const segs = path.split('/').filter(Boolean);
    const allowed = [];
    for (const r of this.routes) {
      const params = matchParts(r.parts, segs);
      if (!params) continue;
      if (r.method === method || (method === 'HEAD' && r.method === 'GET')) return { route: r, params };
      allowed.push(r.method);
    }
    return allowed.length ? { allowed } : null;
  }
}

function matchParts(parts, segs) {
  if (parts.length !== segs.length) return null;
  const params = {};
  for (let i = 0; i < parts.length; i++) {
    if (parts[i].startsWith(':')) {
      try {
        params[parts[i].slice(1)] = decodeURIComponent(segs[i]);
      } catch {
        return null;
      }
    } else if (parts[i] !== segs[i]) {
      return null;
    }
  }
  return params;
}

module.exports = { Router };

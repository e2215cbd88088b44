'use strict';
// JWT-shaped access tokens. The payload's "sub" is the account id (the desktop
// host reads it without verifying); the signature is an HMAC-SHA256 with a
// secret made fresh for each process, so a restarted service refuses old tokens.

const crypto = require('crypto');

const b64url = (buf) => Buffer.from(buf).toString('base64url');

class TokenSigner {
  constructor(secret = crypto.randomBytes(32)) {
    this.secret = secret;
  }

  sign(payload) {
    const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const body = b64url(JSON.stringify(payload));
    const mac = crypto.createHmac('sha256', this.secret).update(`${head}.${body}`).digest();
    return `${head}.${body}.${b64url(mac)}`;
  }

  // Returns the payload of a token this process signed, or null.
  verify(token) {
    if (typeof token !== 'string') return null;
    const parts = token.split('.');
    if (parts.length !== 3) return null;
    const expect = crypto.createHmac('sha256', this.secret).update(`${parts[0]}.${parts[1]}`).digest();
    let given;
    try {
      given = Buffer.from(parts[2], 'base64url');
    } catch {
      return null;
    }
    if (given.length !== expect.length || !crypto.timingSafeEqual(given, expect)) return null;
    try {
      const payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
      return payload && typeof payload === 'object' ? payload : null;
    } catch {
      return null;
    }
  }
}

// Reads "Bearer <token>" from an Authorization header value.
function bearerToken(header) {
  const m = /^Bearer\s+(\S+)\s*$/i.exec(String(header || ''));
  return m ? m[1] : null;
}

module.exports = { TokenSigner, bearerToken };

'use strict';
// Passwords are kept only as salted scrypt hashes.

const crypto = require('crypto');

const PARAMS = { N: 1024, r: 8, p: 1 }; // light: a development service, many test sign-ins

function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const hash = crypto.scryptSync(String(password), salt, 32, PARAMS);
  return `scrypt$${salt.toString('hex')}$${hash.toString('hex')}`;
}

function checkPassword(password, stored) {
  if (typeof password !== 'string' || typeof stored !== 'string') return false;
  const [kind, saltHex, hashHex] = stored.split('$');
  if (kind !== 'scrypt' || !saltHex || !hashHex) return false;
  const expect = Buffer.from(hashHex, 'hex');
  const got = crypto.scryptSync(password, Buffer.from(saltHex, 'hex'), expect.length, PARAMS);
  return crypto.timingSafeEqual(got, expect);
}

// Registration rule shown by the sign-in page: at least 8 characters with
// letters and digits.
function registrationPasswordOk(pw) {
  return typeof pw === 'string' && pw.length >= 8 && /[A-Za-z]/.test(pw) && /\d/.test(pw);
}

module.exports = { hashPassword, checkPassword, registrationPasswordOk };

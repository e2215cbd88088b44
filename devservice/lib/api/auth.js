'use strict';
// Sign-in, registration with an e-mail code, and sign-out.

const crypto = require('crypto');
const { fail, ApiError } = require('../errors');
const { issueToken } = require('../auth');
const { hashPassword, checkPassword, registrationPasswordOk } = require('../passwords');
const { accountView } = require('../views');
const { text } = require('./util');

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function register(router, svc) {
  const st = () => svc.state;

  router.post('/auth/password-login', (ctx) => {
    const email = text(ctx.body.email, 'email', { required: true, max: 120 });
    const password = typeof ctx.body.password === 'string' ? ctx.body.password : '';
    const account = st().accountByEmail(email);
    if (!account || !checkPassword(password, account.password_hash)) {
      throw new ApiError('invalid_credentials', '邮箱或密码错误', 400);
    }
    const deviceId = text(ctx.body.device_id, 'device_id', { max: 128 });
    const clientType = text(ctx.body.client_type, 'client_type', { max: 32 }) || 'desktop';
    if (svc.config.kick_other_devices) kickOtherDevices(svc, account.id, deviceId, clientType);
    const { token, expires_in } = issueToken(svc, account.id, { kind: 'user', device_id: deviceId, client_type: clientType });
    return { access_token: token, token_type: 'Bearer', expires_in, account: accountView(account) };
  }, { auth: 'none' });

  router.post('/auth/register-code', (ctx) => {
    const email = text(ctx.body.email, 'email', { required: true, max: 120 });
    if (!EMAIL.test(email)) throw fail.badRequest('邮箱格式不正确');
    if (st().accountByEmail(email)) throw new ApiError('email_taken', '该邮箱已注册', 409);
    const code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    st().registerCodes.set(email.toLowerCase(), { code, expires_at: Date.now() + svc.config.code_ttl_s * 1000 });
    // No mail is sent from a development service: the code goes to its
    // console and to the control path's state.
    console.log(`devservice: registration code for ${email}: ${code}`);
    return { expires_in: svc.config.code_ttl_s };
  }, { auth: 'none' });

  router.post('/auth/register', (ctx) => {
    const email = text(ctx.body.email, 'email', { required: true, max: 120 });
    const code = text(ctx.body.code, 'code', { required: true, max: 12 });
    const password = typeof ctx.body.password === 'string' ? ctx.body.password : '';
    const confirm = typeof ctx.body.password_confirm === 'string' ? ctx.body.password_confirm : '';
    if (!EMAIL.test(email)) throw fail.badRequest('邮箱格式不正确');
    if (st().accountByEmail(email)) throw new ApiError('email_taken', '该邮箱已注册', 409);
    const entry = st().registerCodes.get(email.toLowerCase());
    if (!entry || entry.code !== code || entry.expires_at < Date.now()) {
      throw new ApiError('invalid_code', '验证码错误或已过期', 400);
    }
    if (password !== confirm) throw fail.badRequest('两次输入的密码不一致');
    if (!registrationPasswordOk(password)) throw fail.badRequest('密码至少 8 位，且包含字母与数字');
    st().registerCodes.delete(email.toLowerCase());
    const account = {
      id: st().nextId('acc'), email, name: email.split('@')[0], avatar: '',
      password_hash: hashPassword(password), created_at: st().now(),
    };
    st().accounts.set(account.id, account);
    const { token, expires_in } = issueToken(svc, account.id, { kind: 'user', device_id: '', client_type: 'desktop' });
    return { access_token: token, token_type: 'Bearer', expires_in, account: accountView(account) };
  }, { auth: 'none' });

  // Ends the session of the token, if any; always answers success.
  router.post('/auth/logout', (ctx) => {
    if (ctx.auth && ctx.auth.session.kind !== 'share') {
      ctx.auth.session.ended = 'logged_out';
      svc.hub.drop({ sessionId: ctx.auth.session.sid });
    }
    return null;
  }, { auth: 'optional' });
}

// A sign-in on another device ends the account's older sessions there: their
// tokens answer "unauthorized" with reason "session_kicked", and their
// streams get a "session_kicked" frame and close.
function kickOtherDevices(svc, accountId, deviceId, clientType) {
  for (const s of svc.state.sessions.values()) {
    if (s.account_id !== accountId || s.kind !== 'user' || s.ended) continue;
    // A session of an unknown device (registration, control tokens) is never
    // taken for another device.
    if (!s.device_id || !deviceId || s.client_type !== clientType || s.device_id === deviceId) continue;
    kickSession(svc, s);
  }
}

function kickSession(svc, session) {
  session.ended = 'session_kicked';
  svc.hub.publish({ sessionId: session.sid, accountId: session.account_id }, { type: 'session_kicked' });
  svc.hub.drop({ sessionId: session.sid });
}

module.exports = { register, kickSession };

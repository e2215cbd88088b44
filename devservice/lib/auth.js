'use strict';
// Who a request speaks for: checks the bearer token against this process's
// signer and the live sessions.

const { bearerToken } = require('./tokens');
const { fail } = require('./errors');

const SESSION_SECS = 7 * 24 * 3600;

function issueToken(svc, accountId, fields) {
  const { state, signer } = svc;
  const sid = state.nextId(fields.kind === 'share' ? 'ssn_share' : 'ssn');
  const now = Math.floor(Date.now() / 1000);
  const session = { sid, account_id: accountId, ended: null, created_at: now, ...fields };
  state.sessions.set(sid, session);
  const payload = { sub: accountId, sid, iat: now, exp: now + SESSION_SECS };
  if (fields.kind === 'share') { payload.scope = 'share'; payload.share_id = fields.share_id; }
  return { token: signer.sign(payload), session, expires_in: SESSION_SECS };
}

// Returns {account, session, shareId} or throws the "unauthorized" envelope.
// mode "share" also admits a share access token.
function authenticate(svc, req, mode) {
  const { state, signer } = svc;
  const token = bearerToken(req.headers.authorization);
  if (!token) throw fail.unauthorized('token_missing', '请先登录');
  const payload = signer.verify(token);
  if (!payload || typeof payload.sub !== 'string' || typeof payload.sid !== 'string') {
    throw fail.unauthorized('token_invalid');
  }
  if (typeof payload.exp === 'number' && payload.exp < Date.now() / 1000) throw fail.unauthorized('token_expired');
  const session = state.sessions.get(payload.sid);
  if (!session || session.account_id !== payload.sub) throw fail.unauthorized('token_invalid');
  if (session.ended === 'session_kicked') {
    throw fail.unauthorized('session_kicked', '你的账号已在其他设备登录');
  }
  if (session.ended) throw fail.unauthorized(session.ended);
  const account = state.accounts.get(session.account_id);
  if (!account) throw fail.unauthorized('token_invalid');
  if (session.kind === 'share') {
    const share = state.shares.get(session.share_id);
    if (!share || share.status !== 1) throw fail.unauthorized('share_closed', '该分享已停用');
    if (mode !== 'share') throw fail.forbidden('分享访问令牌不能访问该接口');
    return { account, session, shareId: share.id };
  }
  return { account, session, shareId: null };
}

module.exports = { issueToken, authenticate };

'use strict';
// The signed-in account: record, name, password, avatar.

const { ApiError, fail } = require('../errors');
const { accountView } = require('../views');
const { hashPassword, checkPassword } = require('../passwords');
const { putFile } = require('../files');
const { text } = require('./util');
const { takeUpload } = require('./uploads');

function register(router, svc) {
  router.get('/account', (ctx) => accountView(ctx.auth.account));

  router.post('/account/name', (ctx) => {
    const name = text(ctx.body.name, 'name', { required: true, max: 40 });
    ctx.auth.account.name = name;
    return accountView(ctx.auth.account);
  });

  router.post('/account/password', (ctx) => {
    const oldPw = typeof ctx.body.old_password === 'string' ? ctx.body.old_password : '';
    const newPw = typeof ctx.body.new_password === 'string' ? ctx.body.new_password : '';
    if (!checkPassword(oldPw, ctx.auth.account.password_hash)) throw new ApiError('wrong_password', '当前密码不正确', 400);
    if (newPw.length < 6) throw fail.badRequest('新密码至少 6 位');
    if (newPw.length > 128) throw fail.badRequest('新密码过长');
    ctx.auth.account.password_hash = hashPassword(newPw);
    return null;
  });

  router.post('/account/avatar/upload', (ctx) => {
    const up = takeUpload(ctx, { image: true });
    const file = putFile(svc.state, { name: up.filename, mime: up.contentType, data: up.data });
    ctx.auth.account.avatar = file.url;
    return { avatar: file.url };
  });
}

module.exports = { register };

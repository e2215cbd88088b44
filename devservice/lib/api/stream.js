'use strict';
// The event stream: "/chat/stream", opened with the account's token or with a
// share access token (which then sees only its share's frames).

const { HANDLED } = require('../http');

function register(router, svc) {
  router.get('/chat/stream', (ctx) => {
    const { res } = ctx;
    res.writeHead(200, {
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-cache, no-transform',
      'Connection': 'keep-alive',
      'X-Accel-Buffering': 'no',
    });
    res.flushHeaders();
    res.socket.setNoDelay(true);
    res.socket.setTimeout(0);
    res.write(': connected\n\n');
    svc.hub.attach(res, {
      accountId: ctx.auth.account.id, shareId: ctx.auth.shareId, sessionId: ctx.auth.session.sid,
    });
    return HANDLED;
  }, { auth: 'share' });
}

module.exports = { register };

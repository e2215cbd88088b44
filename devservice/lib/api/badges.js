'use strict';
// Badge counts, under both paths the client uses.

function register(router, svc) {
  const badges = (ctx) => svc.state.badges(ctx.auth.account.id);
  router.get('/overview/badges', badges);
  router.get('/badges', badges);
}

module.exports = { register };

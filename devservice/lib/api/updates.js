'use strict';
// The release manifest and package under "/api/updates" (also served at
// "/updates" on the service host).

const { HANDLED } = require('../http');

function register(router, svc) {
  router.get('/updates/latest.json', (ctx) => {
    svc.release.handle(ctx.req, ctx.res, '/latest.json');
    return HANDLED;
  }, { auth: 'none' });
  router.get('/updates/packages/:name', (ctx) => {
    svc.release.handle(ctx.req, ctx.res, `/packages/${encodeURIComponent(ctx.params.name)}`);
    return HANDLED;
  }, { auth: 'none' });
}

module.exports = { register };

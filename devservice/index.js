#!/usr/bin/env node
'use strict';
// Entry point: `node devservice [--port PORT] [--host HOST] [--key-dir DIR]
// [--release-version V] [--package FILE] [--release-dir DIR]`. A release
// folder (scripts/release.sh) publishes its package with its signature. The first line of output is
// always "devservice listening on http://HOST:PORT".

const { start } = require('./lib/server');

const USAGE = 'usage: node devservice [--port PORT] [--host HOST] [--key-dir DIR] [--release-version VERSION] [--package FILE] [--release-dir DIR]';

function parseArgs(argv) {
  const opts = { port: 8787, host: '127.0.0.1' };
  const names = { '--port': 'port', '--host': 'host', '--key-dir': 'keyDir', '--release-version': 'releaseVersion', '--package': 'packagePath', '--release-dir': 'releaseDir' };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) { value = arg.slice(eq + 1); arg = arg.slice(0, eq); }
    if (arg === '--help' || arg === '-h') { console.log(USAGE); process.exit(0); }
    const key = names[arg];
    if (!key) throw new Error(`unknown argument: ${arg}`);
    if (value === undefined) value = argv[++i];
    if (value === undefined) throw new Error(`${arg} needs a value`);
    opts[key] = value;
  }
  const port = Number(opts.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port: ${opts.port}`);
  opts.port = port;
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`devservice: ${err.message}\n${USAGE}`);
    process.exit(2);
  }
  const svc = await start(opts);
  console.log(`devservice listening on ${svc.origin}`);
  console.log(`demo account: ${svc.demo.email} / ${svc.demo.password}`);
  console.log(`API base: ${svc.origin}/api   control: ${svc.origin}/__control/state`);
  const shutdown = () => { svc.close().then(() => process.exit(0)); };
  process.on('SIGINT', shutdown);
  process.on('SIGTERM', shutdown);
}

if (require.main === module) {
  main().catch((err) => {
    console.error(`devservice: ${err.message}`);
    process.exit(1);
  });
}

module.exports = { start, parseArgs };

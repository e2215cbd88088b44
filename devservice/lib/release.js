'use strict';
// The release manifest ("/updates/latest.json") and the package it names.
//
// The package is signed with minisign (the system's /usr/bin/minisign). The
// key pair lives in a key folder: given with --key-dir (kept and reused when it
// already holds devservice.key/devservice.pub, so a client built with that
// public key keeps verifying), else a fresh temporary folder per process. The
// manifest's signature is the base64 text of the .minisig file, as the
// client's updater expects. Without minisign the signature is left empty and
// the manifest says why in "notes".

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const { serveFile, guessMime } = require('./files');
const { sendJson } = require('./http');

const PLATFORM_KEYS = ['linux-x86_64-deb', 'linux-x86_64'];

// A release folder as scripts/release.sh writes it: latest.json and the
// package it names (by the last segment of its url), signed elsewhere.
function readReleaseDir(dir) {
  const m = JSON.parse(fs.readFileSync(path.join(dir, 'latest.json'), 'utf8'));
  const entry = (m.platforms && PLATFORM_KEYS.map((k) => m.platforms[k]).find(Boolean)) || m;
  if (typeof m.version !== 'string' || !entry.url || typeof entry.signature !== 'string') {
    throw new Error(`${dir}/latest.json: needs version, and url and signature for linux-x86_64(-deb)`);
  }
  const name = decodeURIComponent(new URL(entry.url).pathname.split('/').pop());
  return {
    version: m.version.replace(/^v+/, ''),
    notes: typeof m.notes === 'string' ? m.notes : '',
    pub_date: m.pub_date,
    package: path.join(dir, name),
    signature: entry.signature,
  };
}
const KEY = 'devservice.key';
const PUB = 'devservice.pub';

class Release {
  constructor(svc, opts = {}) {
    this.svc = svc;
    this.keyDir = opts.keyDir || null;
    this.ownTempDir = null;
    this.minisign = opts.minisign || '/usr/bin/minisign';
    this.defaults = { version: opts.version || '0.1.0', notes: opts.notes || '开发服务的演示版本 / demo release', package: opts.packagePath || null, signature: null, pub_date: null };
    if (opts.releaseDir) Object.assign(this.defaults, readReleaseDir(opts.releaseDir));
    this.set({});
  }

  // Replaces the published release. fields: version, notes, pub_date,
  // package (Buffer) or package_path, package_name, signature (a fixed
  // signature text instead of signing), platforms (keys to publish), status
  // (answer the manifest with this HTTP status instead, e.g. 204 or 404).
  set(fields) {
    // The release folder's signature holds only for its own package and version.
    const ownPackage = !fields.package && !fields.package_path && !fields.version;
    const version = String(fields.version || this.defaults.version);
    let data = fields.package;
    if (!data && (fields.package_path || this.defaults.package)) data = fs.readFileSync(fields.package_path || this.defaults.package);
    if (!data) data = Buffer.from(`brivane development package ${version}\n`);
    const name = fields.package_name || (fields.package_path ? path.basename(fields.package_path) : `brivane_${version}_amd64.deb`);
    this.current = {
      version,
      notes: fields.notes !== undefined ? String(fields.notes) : this.defaults.notes,
      pub_date: fields.pub_date || (ownPackage && this.defaults.pub_date) || new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'),
      platforms: Array.isArray(fields.platforms) ? fields.platforms.map(String) : PLATFORM_KEYS,
      status: Number.isInteger(fields.status) ? fields.status : 200,
      file: {
        name, data, mime: guessMime(name),
        etag: `"${crypto.createHash('sha256').update(data).digest('hex').slice(0, 32)}"`,
      },
      signature: typeof fields.signature === 'string' ? fields.signature : (ownPackage && this.defaults.signature) || null,
    };
    return this.current;
  }

  keyFolder() {
    if (this.keyDir) {
      fs.mkdirSync(this.keyDir, { recursive: true, mode: 0o700 });
      return this.keyDir;
    }
    if (!this.ownTempDir) this.ownTempDir = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-key-'));
    return this.ownTempDir;
  }

  // Makes the key pair when the folder has none. Returns the folder.
  ensureKey() {
    const dir = this.keyFolder();
    if (!fs.existsSync(path.join(dir, KEY)) || !fs.existsSync(path.join(dir, PUB))) {
      execFileSync(this.minisign, ['-G', '-W', '-f', '-p', path.join(dir, PUB), '-s', path.join(dir, KEY)], { stdio: 'pipe' });
    }
    return dir;
  }

  // The public key as the client's build setting takes it: base64 of the
  // whole public-key file.
  publicKey() {
    try {
      const dir = this.ensureKey();
      return fs.readFileSync(path.join(dir, PUB)).toString('base64');
    } catch {
      return null;
    }
  }

  signature() {
    const cur = this.current;
    if (cur.signature !== null) return cur.signature;
    if (cur.signed === undefined) {
      try {
        const dir = this.ensureKey();
        const work = fs.mkdtempSync(path.join(os.tmpdir(), 'devservice-sign-'));
        try {
          const pkg = path.join(work, 'package');
          fs.writeFileSync(pkg, cur.file.data);
          const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${cur.file.name}\tversion:${cur.version}`;
          execFileSync(this.minisign, ['-S', '-s', path.join(dir, KEY), '-m', pkg, '-x', `${pkg}.minisig`, '-t', trusted], { stdio: 'pipe' });
          cur.signed = fs.readFileSync(`${pkg}.minisig`).toString('base64');
        } finally {
          fs.rmSync(work, { recursive: true, force: true });
        }
      } catch (err) {
        cur.signed = '';
        cur.sign_error = `minisign failed: ${err.message}`;
      }
    }
    return cur.signed;
  }

  packageUrl() {
    return `${this.svc.origin}/api/updates/packages/${encodeURIComponent(this.current.file.name)}`;
  }

  manifest() {
    const cur = this.current;
    const entry = { url: this.packageUrl(), signature: this.signature() };
    const platforms = {};
    for (const k of cur.platforms) platforms[k] = { ...entry };
    const m = { version: cur.version, notes: cur.notes, pub_date: cur.pub_date, platforms };
    if (cur.sign_error) m.notes = `${m.notes}\n(${cur.sign_error})`;
    return m;
  }

  // Answers GET/HEAD below "/updates": "/latest.json", "/packages/NAME" and
  // "/packages/NAME.minisig".
  handle(req, res, sub) {
    const cur = this.current;
    if (sub === '/latest.json') {
      if (cur.status !== 200) {
        res.writeHead(cur.status, { 'Content-Length': 0 });
        res.end();
        return;
      }
      sendJson(res, 200, this.manifest());
      return;
    }
    const name = decodeURIComponent(sub.replace(/^\/packages\//, ''));
    if (sub.startsWith('/packages/') && name === cur.file.name) {
      serveFile(req, res, cur.file);
      return;
    }
    if (sub.startsWith('/packages/') && name === `${cur.file.name}.minisig`) {
      const text = Buffer.from(this.signature(), 'base64');
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': text.length });
      res.end(text);
      return;
    }
    sendJson(res, 404, { code: 'not_found', message: '文件不存在', data: null });
  }

  dispose() {
    if (this.ownTempDir) fs.rmSync(this.ownTempDir, { recursive: true, force: true });
    this.ownTempDir = null;
  }
}

module.exports = { Release, PLATFORM_KEYS };

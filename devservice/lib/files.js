'use strict';
// Stored attachment files and their download route, with the validators and
// ranges a resumable downloader relies on: Content-Length, a strong ETag,
// single byte ranges (206), If-Range (a stale tag gives the whole file, 200)
// and 416 for a range that starts past the end.

const crypto = require('crypto');
const zlib = require('zlib');
const { corsHeaders } = require('./http');

// Adds a file; `data` is a Buffer. Returns the stored record.
function putFile(state, { name, mime, data }) {
  const id = state.nextId('file');
  const clean = cleanName(name);
  let etag = etagCache.get(data);
  if (!etag) {
    etag = `"${crypto.createHash('sha256').update(data).digest('hex').slice(0, 32)}"`;
    etagCache.set(data, etag);
  }
  const file = {
    id, name: clean, mime: mime || guessMime(clean), data, size: data.length, etag,
    created_at: Math.floor(Date.now() / 1000),
  };
  state.files.set(id, file);
  file.url = `${state.origin}/files/${id}/${encodeURIComponent(clean)}`;
  return file;
}

// A file name safe to put in a URL path segment and a header.
function cleanName(name) {
  // eslint-disable-next-line no-control-regex -- the control bytes are what it removes
  const base = String(name || '').split(/[\\/]/).pop().replace(/[\x00-\x1f\x7f"]/g, '').trim();
  return base.slice(0, 200) || 'file';
}

const MIME = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  svg: 'image/svg+xml', bmp: 'image/bmp', pdf: 'application/pdf', zip: 'application/zip',
  txt: 'text/plain; charset=utf-8', md: 'text/markdown; charset=utf-8', json: 'application/json',
  mp4: 'video/mp4', mp3: 'audio/mpeg', csv: 'text/csv; charset=utf-8', deb: 'application/vnd.debian.binary-package',
};

function guessMime(name) {
  const ext = String(name).toLowerCase().split('.').pop();
  return MIME[ext] || 'application/octet-stream';
}

const patternCache = new Map();
const etagCache = new WeakMap();

// Deterministic filler bytes of a given size (seeded attachments). Cached:
// every reset reseeds the same files. Callers must not modify the buffer.
function patternBytes(size, seed) {
  const key = `${seed}:${size}`;
  if (!patternCache.has(key)) patternCache.set(key, makePattern(size, seed));
  return patternCache.get(key);
}

function makePattern(size, seed) {
  const buf = Buffer.alloc(size);
  const block = crypto.createHash('sha256').update(String(seed)).digest();
  for (let i = 0; i < size; i += 32) block.copy(buf, i, 0, Math.min(32, size - i));
  // Make each block differ so ranges are distinguishable.
  for (let i = 0; i < size; i += 4096) buf.writeUInt32BE((i / 4096) >>> 0, i + 4 <= size ? i : 0);
  return buf;
}

// A small real PNG: width x height, a two-colour diagonal pattern.
function makePng(width, height, rgbA, rgbB) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const c = ((x + y) >> 3) % 2 ? rgbA : rgbB;
      raw.set(c, row + 1 + x * 3);
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(td) : crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

let crcTable = null;
function crc32(buf) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Parses a Range header against a size. Returns null (no usable range: serve
// the whole file), {start, end} or 'unsatisfiable'.
function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header || '').trim());
  if (!m || (m[1] === '' && m[2] === '')) return null; // absent, malformed or several ranges
  let start;
  let end;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'unsatisfiable';
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== '' && Number(m[2]) < start) return null;
  }
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

// Serves GET and HEAD of a stored file (or any {data, etag, mime, name}).
function serveFile(req, res, file) {
  const base = {
    ...corsHeaders(req),
    'Content-Type': file.mime,
    'Accept-Ranges': 'bytes',
    'ETag': file.etag,
    'Cache-Control': 'private, max-age=3600',
    'Content-Disposition': `inline; filename*=UTF-8''${encodeURIComponent(file.name)}`,
  };
  const size = file.data.length;
  let range = req.headers.range ? parseRange(req.headers.range, size) : null;
  const ifRange = req.headers['if-range'];
  if (range && ifRange !== undefined && ifRange !== file.etag) range = null; // stale validator: whole file
  const head = req.method === 'HEAD';
  if (range === 'unsatisfiable') {
    res.writeHead(416, { ...base, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
    res.end();
    return;
  }
  if (range) {
    const body = file.data.subarray(range.start, range.end + 1);
    res.writeHead(206, { ...base, 'Content-Range': `bytes ${range.start}-${range.end}/${size}`, 'Content-Length': body.length });
    res.end(head ? undefined : body);
    return;
  }
  res.writeHead(200, { ...base, 'Content-Length': size });
  res.end(head ? undefined : file.data);
}

module.exports = { putFile, cleanName, guessMime, patternBytes, makePng, parseRange, serveFile };

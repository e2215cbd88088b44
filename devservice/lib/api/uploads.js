'use strict';
// Multipart uploads of images and files (field "file").

const { fail } = require('../errors');
const { putFile, guessMime } = require('../files');

const IMAGE_LIMIT = 20 * 1024 * 1024;
const FILE_LIMIT = 50 * 1024 * 1024;

// Takes the "file" part of a multipart request, checking kind and size.
function takeUpload(ctx, { image }) {
  if (!ctx.form) throw fail.badRequest('需要 multipart/form-data 上传');
  const part = ctx.form.files.find((f) => f.field === 'file');
  if (!part) throw fail.badRequest('缺少文件字段 file');
  if (!part.data.length) throw fail.badRequest('文件为空');
  const type = String(part.contentType || '').toLowerCase();
  if (image) {
    const looksImage = type.startsWith('image/') || guessMime(part.filename).startsWith('image/');
    if (!looksImage) throw fail.badRequest('只能上传图片');
    if (part.data.length > IMAGE_LIMIT) throw fail.badRequest('图片不能超过 20 MB');
  } else if (part.data.length > FILE_LIMIT) {
    throw fail.badRequest('文件不能超过 50 MB');
  }
  return part;
}

function register(router, svc) {
  const store = (part) => {
    const type = String(part.contentType || '').toLowerCase();
    const mime = type && type !== 'application/octet-stream' ? type : undefined;
    return putFile(svc.state, { name: part.filename, mime, data: part.data });
  };

  router.post('/upload-files/image', (ctx) => {
    const f = store(takeUpload(ctx, { image: true }));
    return { image_url: f.url, url: f.url, name: f.name, size: f.size, mime: f.mime };
  }, { auth: 'share' });

  router.post('/upload-files/file', (ctx) => {
    const f = store(takeUpload(ctx, { image: false }));
    return { url: f.url, name: f.name, size: f.size, mime: f.mime };
  }, { auth: 'share' });
}

module.exports = { register, takeUpload };

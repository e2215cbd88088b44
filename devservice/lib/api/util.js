'use strict';
// Input checks shared by the API areas.

const { fail } = require('../errors');

// A trimmed string of at most `max` characters, or throws a bad request.
function text(v, field, { max = 200, required = false, trim = true } = {}) {
  if (v === undefined || v === null) {
    if (required) throw fail.badRequest(`缺少参数 ${field}`);
    return '';
  }
  if (typeof v !== 'string') throw fail.badRequest(`参数 ${field} 必须是字符串`);
  const s = trim ? v.trim() : v;
  if (required && !s) throw fail.badRequest(`参数 ${field} 不能为空`);
  if ([...s].length > max) throw fail.badRequest(`参数 ${field} 过长（最多 ${max} 字）`);
  return s;
}

function intParam(query, names, def, { min = 1, max = 1000 } = {}) {
  for (const n of names) {
    const raw = query.get(n);
    if (raw === null || raw === '') continue;
    const v = Number(raw);
    if (!Number.isInteger(v)) throw fail.badRequest(`参数 ${n} 必须是整数`);
    return Math.min(max, Math.max(min, v));
  }
  return def;
}

// Page of a list by current_page/page (1-based) and page_size/limit.
function paginate(list, query, defSize = 20) {
  const size = intParam(query, ['page_size', 'limit'], defSize, { max: 200 });
  const page = intParam(query, ['current_page', 'page'], 1, { max: 100000 });
  const total = list.length;
  const totalPage = Math.max(1, Math.ceil(total / size));
  const slice = list.slice((page - 1) * size, page * size);
  return {
    list: slice,
    has_more: page * size < total,
    paginator: { current_page: page, page_size: size, total, total_page: totalPage },
  };
}

// A list of strings from a JSON body field.
function idList(v, field) {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.some((x) => typeof x !== 'string')) throw fail.badRequest(`参数 ${field} 必须是字符串数组`);
  return [...new Set(v)];
}

// Attachment list of a send request: [{url, name, media_kind, is_image, size?, mime?}].
function fileList(v) {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) throw fail.badRequest('参数 files 必须是数组');
  if (v.length > 20) throw fail.badRequest('附件最多 20 个');
  return v.map((f) => {
    if (!f || typeof f !== 'object' || typeof f.url !== 'string' || !/^https?:\/\//.test(f.url)) {
      throw fail.badRequest('附件缺少有效的 url');
    }
    const out = { url: f.url, name: typeof f.name === 'string' ? f.name : '文件' };
    out.media_kind = typeof f.media_kind === 'string' ? f.media_kind : 'file';
    out.is_image = f.is_image === true || out.media_kind === 'image';
    if (typeof f.size === 'number') out.size = f.size;
    if (typeof f.mime === 'string') out.mime = f.mime;
    return out;
  });
}

module.exports = { text, intParam, paginate, idList, fileList };

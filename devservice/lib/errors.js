'use strict';

// A failure that the API answers with the envelope {code, message, data}.
// `status` is the HTTP status of that answer; the page judges by `code` alone.
class ApiError extends Error {
  constructor(code, message, status = 400, data = null) {
    super(message);
    this.code = code;
    this.status = status;
    this.data = data;
  }
}

const fail = {
  badRequest: (message, data) => new ApiError('bad_request', message, 400, data),
  unauthorized: (reason, message = '登录已失效，请重新登录') =>
    new ApiError('unauthorized', message, 401, { reason }),
  forbidden: (message = '没有权限') => new ApiError('forbidden', message, 403),
  notFound: (message = '资源不存在') => new ApiError('not_found', message, 404),
  conflict: (code, message) => new ApiError(code, message, 409),
  // The agent's runtime is not connected: it can take no message or instruction.
  agentOffline: () => new ApiError('agent_offline', '智能体离线，连接未就绪', 409),
};

module.exports = { ApiError, fail };

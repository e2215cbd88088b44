// The install snippet of the pairing card: the shell lines a user pastes into
// a terminal on the computer that runs the agent. The bot id and the gateway
// key come from the service and end up inside those lines, so each value is
// quoted for the place it lands in: a word of a shell command (`shellQuote`),
// or a line of the Hermes runtime's environment file, which the quoted
// here-document writes as it stands and the runtime reads as a dotenv file
// (`dotenvQuote`). Only a value holding a control character or a line break,
// which no quoting keeps on its line, is refused: the snippet is then
// replaced by a notice and cannot be copied.
import type { AgentRecord } from '@/types/agent'
import { agentKind } from '@/lib/agent-kind'

/** Build settings: where the plug-ins come from and where their files live. */
export interface InstallSettings {
  hermesRepoName: string
  hermesRepoUrl: string
  hermesAdapterPath: string
  qtvRepoName: string
  qtvRepoUrl: string
  qtvCloneDir: string
  qtvProfilePath: string
}

const env = (import.meta.env || {}) as Record<string, string | undefined>

export const INSTALL_SETTINGS: InstallSettings = {
  hermesRepoName: env.VITE_BV_HERMES_PLUGIN_REPO_NAME || 'brivane/hermes-brivane-plugin',
  hermesRepoUrl: env.VITE_BV_HERMES_PLUGIN_REPO_URL || 'https://github.com/brivane/hermes-brivane-plugin',
  hermesAdapterPath: env.VITE_BV_HERMES_ADAPTER_PATH || '~/.hermes/plugins/brivane/adapter.py',
  qtvRepoName: env.VITE_BV_QTV_PLUGIN_REPO_NAME || 'brivane/qtv-brivane-plugin',
  qtvRepoUrl: env.VITE_BV_QTV_PLUGIN_REPO_URL || 'https://github.com/brivane/qtv-brivane-plugin.git',
  qtvCloneDir: env.VITE_BV_QTV_CLONE_DIR || '~/qtv-brivane-plugin',
  qtvProfilePath: env.VITE_BV_QTV_PROFILE_PATH || '~/.qtv/desktop-profile.json',
}

export const BLOCKED_SNIPPET_TEXT = '配对信息里含有控制字符或换行，无法生成安装指令。请删除该智能体后重新创建。'

// C0 and C1 control characters (line feed and carriage return among them),
// DEL, and the Unicode line and paragraph separators.
const unquotable = (code: number) => code <= 0x1f || (code >= 0x7f && code <= 0x9f) || code === 0x2028 || code === 0x2029

/** A value that can be placed in a snippet line once quoted. */
export function isQuotable(value: string): boolean {
  for (const ch of value) if (unquotable(ch.codePointAt(0) ?? 0)) return false
  return true
}

/**
 * The value as one word of a POSIX shell line: as it stands when empty or
 * only [A-Za-z0-9._-], else inside single quotes, each ' written as '\''.
 */
export function shellQuote(value: string): string {
  if (/^[A-Za-z0-9._-]*$/.test(value)) return value
  return `'${value.replace(/'/g, "'\\''")}'`
}

/**
 * The value of a KEY=value line of a dotenv file (python-dotenv's reading):
 * as it stands when empty or only [A-Za-z0-9._-], else inside single quotes,
 * where only \\ and \' are escapes.
 */
export function dotenvQuote(value: string): string {
  if (/^[A-Za-z0-9._-]*$/.test(value)) return value
  return `'${value.replace(/[\\']/g, (c) => `\\${c}`)}'`
}

export interface InstallSnippet {
  text: string
  /** True when a value was refused; `text` is then the notice and must not be copied. */
  blocked: boolean
}

const trimmed = (v: unknown) => (v === undefined || v === null ? '' : String(v).trim())

export function buildInstallSnippet(agent: AgentRecord | null | undefined, s: InstallSettings = INSTALL_SETTINGS): InstallSnippet {
  const rawId = trimmed(agent?.bot_id)
  const rawKey = trimmed(agent?.gateway_key)
  if (!isQuotable(rawId) || !isQuotable(rawKey)) return { text: BLOCKED_SNIPPET_TEXT, blocked: true }
  const botId = shellQuote(rawId)
  const key = shellQuote(rawKey)
  const lines =
    agentKind(agent) === 'qtv'
      ? [
          `# 1) 取插件包（独立仓库 ${s.qtvRepoName}）：`,
          `git clone --depth 1 ${s.qtvRepoUrl} ${s.qtvCloneDir}`,
          '',
          '# 2) 安装（身份已填入，脚本会写配置并接好插件链接）：',
          `cd ${s.qtvCloneDir} && chmod +x install.sh && ./install.sh ${botId} ${key}`,
          '',
          `# 3) 如需确认网关地址：${s.qtvProfilePath} 里的 gatewayUrl 应为平台自己的网关地址（形如 wss://<平台域名>:<端口>/ws）。`,
          '',
          '# 4) 完全退出 DeepSeek Tessaly 再重新打开（不是只关窗口）；回平台进智能体发一条消息能收到回复即端到端打通。',
        ]
      : [
          `# 1) 装插件（一条命令，来自独立仓库 ${s.hermesRepoName}）：`,
          `hermes plugins install ${s.hermesRepoUrl} --yes-deps --enable`,
          '',
          '# 2) 写入身份到 ~/.hermes/.env：',
          "cat >> ~/.hermes/.env <<'EOF'",
          `BRIVANE_BOT_ID=${dotenvQuote(rawId)}`,
          `BRIVANE_BOT_KEY=${dotenvQuote(rawKey)}`,
          '# 默认放行所有 peer（如需收紧再配 BRIVANE_ALLOWED_PEERS）',
          'BRIVANE_DM_POLICY=open',
          'BRIVANE_ALLOW_ALL_DEVICES=1',
          'EOF',
          '',
          `# 3) 确认网关地址：打开 ${s.hermesAdapterPath} 第 62 行 WS_GATEWAY_WS_URL，应为平台自己的网关地址（形如 wss://<平台域名>:<端口>/ws）。`,
          '',
          '# 4) 重启并验证：hermes gateway restart；日志出现「brivane 已连接 WS 网关」即成功，回平台进智能体发一条消息能收到回复即端到端打通。',
          'hermes gateway restart',
        ]
  return { text: `${lines.join('\n')}\n`, blocked: false }
}

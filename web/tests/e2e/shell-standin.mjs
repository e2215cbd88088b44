// A stand-in for the desktop shell, run in the page before it loads (as an
// init script): it keeps the message cache in memory as the host keeps its
// encrypted copy (`rows` seeds it), and once the page sets its token it reads
// the service's event stream and hands each frame to the page as the host
// does. Used by the browser journeys and the benchmark of conversations.
export function shellStandIn({ api, rows }) {
  const cache = new Map((rows || []).map((r) => [r.id, r]))
  const listeners = new Map()
  const emit = (event, payload) => {
    const h = listeners.get(event)
    if (h) h({ event, payload })
  }
  // One stream per kind: the account's ("frame") and the shared agent's ("share_frame").
  const streams = new Map()
  async function openStream(token, event = 'frame') {
    streams.get(event)?.abort()
    const ctrl = new AbortController()
    streams.set(event, ctrl)
    try {
      const res = await fetch(`${api}/chat/stream`, { headers: { Authorization: `Bearer ${token}` }, signal: ctrl.signal })
      if (event === 'frame') emit('stream_state', { state: 'connected' })
      const reader = res.body.getReader()
      const dec = new TextDecoder()
      let buf = ''
      for (;;) {
        const { value, done } = await reader.read()
        if (done) break
        buf += dec.decode(value, { stream: true })
        let i
        while ((i = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, i)
          buf = buf.slice(i + 2)
          const data = block.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).replace(/^ /, ''))
          if (!data.length) continue
          const env = JSON.parse(data.join('\n'))
          // As the host: a reply travels inside its envelope, other frames as they are.
          if (env && env.data && env.data.type === 'reply') emit(event, env.data)
          else if (env && typeof env.type === 'string') emit(event, env)
          else if (env && env.data) emit(event, env.data)
        }
      }
    } catch {
      // closed
    }
  }
  const rowsOf = (cid) => [...cache.values()].filter((r) => r.conversation_id === cid).sort((a, b) => a.seq - b.seq || a.created_at - b.created_at)
  window.__hostCalls = []
  const invoke = async (name, args = {}) => {
    window.__hostCalls.push(name)
    switch (name) {
      case 'token_set':
        openStream(args.token)
        return null
      case 'share_stream_start':
        openStream(args.token, 'share_frame')
        return null
      case 'share_stream_stop':
        streams.get('share_frame')?.abort()
        streams.delete('share_frame')
        return null
      case 'stream_status':
        return { state: 'connected' }
      case 'conv_messages_recent':
        return rowsOf(args.conversationId).slice(-args.limit)
      case 'conv_messages_before':
        return rowsOf(args.conversationId).filter((r) => r.seq < args.beforeSeq).slice(-args.limit)
      case 'conv_messages_ingest':
        for (const m of args.messages) {
          const ms = m.created_at > 1e12 ? m.created_at : m.created_at * 1000
          cache.set(m.id, { ...m, created_at: ms, seq: m.seq || rowsOf(m.conversation_id).length + 1 })
        }
        return args.messages.length
      case 'room_messages_recent':
        return rowsOf(args.roomId).slice(-args.limit)
      case 'room_messages_before':
        return rowsOf(args.roomId).filter((r) => r.seq < args.beforeSeq).slice(-args.limit)
      case 'room_messages_ingest':
        // The host's room rows: sender in the extra JSON, the recall state as `revoked`.
        for (const m of args.messages) {
          const ms = m.created_at > 1e12 ? m.created_at : m.created_at * 1000
          const extra = JSON.stringify({ files: m.files || [], sender_account_id: m.sender_account_id, sender_name: m.sender_name })
          cache.set(m.id, {
            id: m.id, conversation_id: args.roomId, room_id: args.roomId, role: m.sender_type || 0, kind: m.kind || 'text',
            content: m.content || '', seq: m.seq || 0, created_at: ms, agent_id: m.sender_agent_id ?? null,
            extra_json: extra, revoked: m.status === 2 ? 1 : 0,
          })
        }
        return args.messages.length
      case 'boot_status':
        return { has_data: cache.size > 0, message_count: cache.size }
      default:
        return null
    }
  }
  window.__hostCache = () => [...cache.values()]
  // Host events a journey raises itself, e.g. navigate {to}.
  window.__hostEmit = emit
  window.__BRIVANE__ = {
    invoke,
    listen: async (event, handler) => {
      listeners.set(event, handler)
      return () => listeners.delete(event)
    },
    convertFileSrc: (p) => p,
    app: { getVersion: async () => 'e2e' },
    window: {},
    clipboard: {
      writeText: async (text) => {
        window.__hostClipboard = text
      },
    },
    autostart: { isEnabled: async () => false },
    opener: { openUrl: async () => {} },
  }
  window.__BRIVANE_IPC__ = { invoke }
}

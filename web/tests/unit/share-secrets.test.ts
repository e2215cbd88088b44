// The share password and the share token go to the service and nowhere else:
// not into the page log, not into web storage.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { decideApproval } from '@/api/approvals'
import { listPendingApprovals } from '@/api/conversations'
import { saveToken } from '@/api/token-store'
import { createShareConversation, fetchShare, requestShareAccess, shareHistory, shareSend, shareUploadFile, shareUploadImage } from '@/api/shares'
import { PageLogger } from '@/host/logger'
import { createShareChatController } from '@/views/share/share-chat-controller'

const PASSWORD = 'pw-Zebra-9911'
const SHARE_TOKEN = 'share-token-Quokka'

function envelope(data: unknown, code = 'success', message = '') {
  return new Response(JSON.stringify({ code, message, data }), { status: 200, headers: { 'Content-Type': 'application/json' } })
}

afterEach(() => {
  vi.unstubAllGlobals()
  localStorage.clear()
  sessionStorage.clear()
})

describe('share secrets', () => {
  it('the password and the share token are never logged or stored, and unauthorized share answers do not sign out', async () => {
    saveToken('user-token', true)
    const seen: Array<{ url: string; init: RequestInit }> = []
    let wrongOnce = true
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit) => {
        seen.push({ url, init })
        const path = new URL(url).pathname
        if (path.endsWith('/shares/s1')) return envelope({ need_password: true, agent_name: 'A' })
        if (path.endsWith('/shares/s1/access')) {
          if (wrongOnce) {
            wrongOnce = false
            return envelope(null, 'wrong_password', '口令不正确')
          }
          return envelope({ access_token: SHARE_TOKEN })
        }
        if (path.endsWith('/shares/s1/conversations')) return envelope({ id: 'c1', agent_id: 'a1', thread_id: 't1' })
        if (path.includes('/messages')) return envelope(null, 'unauthorized', 'expired share token')
        return envelope(null)
      }),
    )
    const logged: unknown[] = []
    for (const level of ['debug', 'info', 'warn', 'error'] as const) {
      vi.spyOn(PageLogger, level).mockImplementation((...args: unknown[]) => void logged.push(args))
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args))
    }
    const c = createShareChatController({
      shareId: 's1',
      api: { fetchShare, requestShareAccess: (id, pwd) => requestShareAccess(id, pwd), createShareConversation, shareHistory, shareSend, shareUploadImage, shareUploadFile, decideApproval, pendingApprovals: listPendingApprovals },
      host: { isDesktopShell: () => false, callCommand: async () => null, listenEvent: async () => () => {} },
      hasToken: () => true,
      replaceRoute: vi.fn(),
      pushRoute: vi.fn(),
      openUrl: vi.fn(),
      scrollToBottom: vi.fn(),
    })
    await c.bootstrap()
    c.state.password = PASSWORD
    await c.submitPassword()
    expect(c.state.passwordError).toBe('口令不正确')
    await c.submitPassword()
    expect(c.state.phase).toBe('ready')
    expect(c.state.password).toBe('')

    const landing = seen.find((s) => new URL(s.url).pathname.endsWith('/shares/s1'))!
    expect(new Headers(landing.init.headers).get('Authorization')).toBeNull()
    const access = seen.filter((s) => new URL(s.url).pathname.endsWith('/access'))
    expect(access.map((s) => [new Headers(s.init.headers).get('Authorization'), s.init.body])).toEqual([
      ['Bearer user-token', JSON.stringify({ pwd: PASSWORD })],
      ['Bearer user-token', JSON.stringify({ pwd: PASSWORD })],
    ])
    const conv = seen.find((s) => new URL(s.url).pathname.endsWith('/conversations'))!
    expect(new Headers(conv.init.headers).get('Authorization')).toBe(`Bearer ${SHARE_TOKEN}`)

    // The history answered "unauthorized" to the share token: the user stays signed in.
    expect(localStorage.getItem('bv_token')).toBe('user-token')
    const everything = JSON.stringify([logged, { ...localStorage }, { ...sessionStorage }])
    expect(logged.length).toBeGreaterThan(0)
    expect(everything).not.toContain(PASSWORD)
    expect(everything).not.toContain(SHARE_TOKEN)
    c.dispose()
  })
})

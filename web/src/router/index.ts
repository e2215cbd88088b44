// Routes of the page (HTML5 history) with the sign-in guard. Every view is
// loaded on the first visit of its route.
import { createRouter, createWebHistory } from 'vue-router'
import type { LocationQueryRaw, RouteLocationNormalized, RouteLocationRaw, RouteRecordRaw } from 'vue-router'
import { hasToken } from '@/api/token-store'
import { safeRedirect } from '@/router/redirect'

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/messages' },
  { path: '/login', name: 'login', component: () => import('@/views/login/LoginView.vue'), meta: { public: true, section: '登录' } },
  {
    path: '/s/:share_id',
    name: 'share-chat',
    component: () => import('@/views/share/ShareChatView.vue'),
    meta: { public: true, section: '分享', hideTabBar: true },
  },
  { path: '/messages', name: 'messages', component: () => import('@/views/messages/MessagesView.vue'), meta: { section: '消息', keepAlive: true } },
  { path: '/approvals', name: 'approvals', component: () => import('@/views/approvals/ApprovalsView.vue'), meta: { section: '审批', keepAlive: true } },
  { path: '/contacts', name: 'contacts', component: () => import('@/views/contacts/ContactsView.vue'), meta: { section: '通讯录', keepAlive: true } },
  {
    path: '/contact-admin',
    name: 'contact-admin',
    component: () => import('@/views/contact-admin/ContactAdminView.vue'),
    meta: { section: '联系管理员' },
  },
  { path: '/me', name: 'me', component: () => import('@/views/me/MeView.vue'), meta: { section: '我', keepAlive: true } },
]

/**
 * The guard: public routes are open (a signed-in visit to "/login" moves on to
 * its redirect); every other route needs a stored token.
 */
export function authGuard(
  to: Pick<RouteLocationNormalized, 'path' | 'query' | 'fullPath' | 'meta'>,
  tokenStored: () => boolean = hasToken,
): true | string | RouteLocationRaw {
  if (to.meta && to.meta.public) {
    if (to.path === '/login' && tokenStored()) return safeRedirect(to.query && to.query.redirect)
    return true
  }
  if (tokenStored()) return true
  return { path: '/login', query: { redirect: to.fullPath } }
}

// Query values are percent-encoded in full, so a redirect reads "%2Fmessages".
export function stringifyQuery(query: LocationQueryRaw | null | undefined): string {
  const pairs: string[] = []
  for (const [key, value] of Object.entries(query || {})) {
    for (const v of Array.isArray(value) ? value : [value]) {
      if (v === undefined) continue
      pairs.push(v === null ? encodeURIComponent(key) : `${encodeURIComponent(key)}=${encodeURIComponent(String(v))}`)
    }
  }
  return pairs.join('&')
}

export function createAppRouter(history = createWebHistory('/')) {
  const router = createRouter({ history, routes, stringifyQuery })
  router.beforeEach((to) => authGuard(to))
  return router
}

// Page start: context menu only in editable fields, global error hooks,
// mount, and a start line in the host's log.
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from '@/App.vue'
import { getAppVersion } from '@/host/bridge'
import { PageLogger } from '@/host/logger'
import { createAppRouter } from '@/router/index'
import '@/styles/global.css'

const STACK_MAX = 1000
const cut = (s: unknown): unknown => (typeof s === 'string' ? s.slice(0, STACK_MAX) : s)

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false
  return Boolean(target.closest('input, textarea, [contenteditable=""], [contenteditable="true"]'))
}

document.addEventListener('contextmenu', (event) => {
  if (!editable(event.target)) event.preventDefault()
})

window.addEventListener('error', (event) => {
  const err = event.error
  PageLogger.error('global', (err && err.message) || event.message || 'window.error', {
    stack: cut((err && err.stack) || event.filename),
    filename: event.filename,
    lineno: event.lineno,
    colno: event.colno,
  })
})

window.addEventListener('unhandledrejection', (event) => {
  const reason = event.reason
  let message = 'unhandledrejection'
  if (reason instanceof Error) message = reason.message || message
  else if (typeof reason === 'string' && reason) message = reason
  PageLogger.error('global', message, { stack: cut(reason instanceof Error ? reason.stack || '' : '') })
})

const app = createApp(App)
app.config.errorHandler = (err, instance, info) => {
  const e = err instanceof Error ? err : null
  const message = e?.message || (err !== undefined && err !== null ? String(err) : '') || 'vue.error'
  PageLogger.error('global', message, {
    stack: cut(e?.stack),
    component: (instance && instance.$options && instance.$options.name) || (instance && instance.$options && instance.$options.__name) || '',
    info,
  })
}
app.use(createPinia())
app.use(createAppRouter())
app.mount('#app')

getAppVersion()
  .catch(() => '')
  .then((version) => PageLogger.info('app', 'start', { version: version || '' }))

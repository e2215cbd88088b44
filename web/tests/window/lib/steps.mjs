// Page steps shared by the journeys.
import { waitFor } from './webdriver.mjs'

export const DEMO = { email: 'demo@brivane.test', password: 'brivane2024' }
export const APP_ORIGIN = 'bv://localhost'

/** The page's path (location.pathname). */
export function pagePath(session) {
  return session.script('return location.pathname')
}

/** Waits until the page shows path. */
export function waitPath(session, path) {
  return waitFor(async () => (await pagePath(session)) === path, { what: `the page at ${path}` })
}

/** Where the token is stored: {local, session}. */
export function storedToken(session) {
  return session.script(
    'return { local: localStorage.getItem("bv_token"), session: sessionStorage.getItem("bv_token") }',
  )
}

/** Fills the sign-in form and submits it (remember-me set as asked). */
export async function signIn(session, { email = DEMO.email, password = DEMO.password, remember = true } = {}) {
  await waitPath(session, '/login')
  const mail = await session.waitFind('input[name="email"]')
  await mail.clear()
  await mail.type(email)
  const pwd = await session.find('input[name="password"]')
  await pwd.clear()
  await pwd.type(password)
  const box = await session.find('input[name="remember"]')
  if ((await box.property('checked')) !== remember) await box.click()
  await (await session.find('.login-submit')).click()
}

/**
 * Waits until the first-run check of the messages view is over. On a fresh
 * profile its screen stands in for the main area while it syncs, so a room
 * or conversation opened before then is taken down and opened again.
 */
export function waitFirstRun(session) {
  return waitFor(() => session.script('return localStorage.getItem("bv_first_sync") === "1" && !document.querySelector(".first-run")'), {
    what: 'the first-run check',
  })
}

/** Opens a route of the page with a full load. */
export function open(session, path) {
  return session.navigate(APP_ORIGIN + path)
}

/** Opens an agent conversation full screen (after the first-run check). */
export async function openConversation(session, conv) {
  await waitFirstRun(session)
  await (await session.waitFind(`.side-agent[data-agent-id="${conv.agent_id}"]`)).click()
  // A press on the card opens it (the card reacts to the mouse press).
  await waitFor(
    () => session.script('const t = document.querySelector(arguments[0]); if (!t) return false; t.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); return true', `.conv-shell.card[data-thread-id="${conv.thread_id}"] .cs-title`),
    { what: 'the conversation card' },
  )
  await session.waitFind(`.conv-shell.focus[data-thread-id="${conv.thread_id}"]`)
}

/** Sends text from the open conversation's input (Enter). */
export async function sendInConversation(session, text) {
  const box = await session.waitFind('.conv-shell.focus textarea.ci-text')
  await box.type(`${text}\uE007`)
}

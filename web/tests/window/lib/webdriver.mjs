// A small client of the W3C WebDriver protocol (plain fetch), enough for the
// journeys: sessions, navigation, elements, scripts and viewport screenshots.
// Every wait is for a condition, with a generous limit that only bounds a hang.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error || 'webdriver'}: ${message || `HTTP ${status}`}`)
    this.status = status
    this.error = error
  }
}

async function call(base, method, path, body) {
  const init = { method, headers: { 'Content-Type': 'application/json; charset=utf-8' } }
  if (body !== undefined) init.body = JSON.stringify(body)
  const res = await fetch(base + path, init)
  const text = await res.text()
  let json
  try {
    json = JSON.parse(text)
  } catch {
    throw new WebDriverError(res.status, 'bad answer', text.slice(0, 200))
  }
  const value = json?.value
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(res.status, value?.error, value?.message)
  }
  return value
}

/** Waits until fn() gives a truthy value (or stops throwing); returns it. */
export async function waitFor(fn, { timeout = 60_000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout
  let last
  for (;;) {
    try {
      const v = await fn()
      if (v) return v
    } catch (e) {
      last = e
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`)
    await new Promise((r) => setTimeout(r, interval))
  }
}

export class Element {
  constructor(session, id) {
    this.session = session
    this.id = id
  }
  get path() {
    return `/element/${this.id}`
  }
  click() {
    return this.session.cmd('POST', `${this.path}/click`, {})
  }
  clear() {
    return this.session.cmd('POST', `${this.path}/clear`, {})
  }
  type(text) {
    return this.session.cmd('POST', `${this.path}/value`, { text })
  }
  text() {
    return this.session.cmd('GET', `${this.path}/text`)
  }
  property(name) {
    return this.session.cmd('GET', `${this.path}/property/${encodeURIComponent(name)}`)
  }
  attribute(name) {
    return this.session.cmd('GET', `${this.path}/attribute/${encodeURIComponent(name)}`)
  }
  css(name) {
    return this.session.cmd('GET', `${this.path}/css/${encodeURIComponent(name)}`)
  }
  displayed() {
    return this.session.cmd('GET', `${this.path}/displayed`)
  }
  enabled() {
    return this.session.cmd('GET', `${this.path}/enabled`)
  }
  toJSON() {
    return { [ELEMENT]: this.id }
  }
}

export class Session {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  static async create(base, capabilities) {
    const value = await call(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } })
    return new Session(base, value.sessionId)
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body)
  }

  async delete() {
    await call(this.base, 'DELETE', `/session/${this.id}`)
  }

  url() {
    return this.cmd('GET', '/url')
  }
  navigate(url) {
    return this.cmd('POST', '/url', { url })
  }
  title() {
    return this.cmd('GET', '/title')
  }

  /** Runs a function body in the page; arguments may hold Elements. */
  script(body, ...args) {
    return this.cmd('POST', '/execute/sync', { script: body, args })
  }
  /** Runs a function body whose last argument is the callback that ends it. */
  asyncScript(body, ...args) {
    return this.cmd('POST', '/execute/async', { script: body, args })
  }

  async find(selector) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: selector })
    return new Element(this, v[ELEMENT])
  }
  async findAll(selector) {
    const list = await this.cmd('POST', '/elements', { using: 'css selector', value: selector })
    return list.map((v) => new Element(this, v[ELEMENT]))
  }
  /** Presses each character's key where the page's focus is ('\uE007' is Enter). */
  async keys(text) {
    const actions = []
    for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch })
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] })
    await this.cmd('DELETE', '/actions')
  }

  /** The element, once it exists and is displayed. */
  waitFind(selector, options = {}) {
    return waitFor(
      async () => {
        const e = await this.find(selector)
        return (await e.displayed()) ? e : null
      },
      { what: selector, ...options },
    )
  }
  /** The first element matching selector whose text is exactly text. */
  waitText(selector, text, options = {}) {
    return waitFor(
      async () => {
        for (const e of await this.findAll(selector)) if ((await e.text()).trim() === text) return e
        return null
      },
      { what: `${selector} with text ${JSON.stringify(text)}`, ...options },
    )
  }

  /**
   * A PNG of the viewport (element screenshots come back black). Two
   * animation frames first, so the picture is of the current state.
   */
  async screenshot() {
    // A hidden page runs no animation frames: then the timer ends the wait.
    await this.asyncScript(
      'const done = arguments[0]; setTimeout(done, 1000); requestAnimationFrame(() => requestAnimationFrame(() => done(true)))',
    )
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64')
  }
}

/** Waits until the driver at base answers its status as ready. */
export function driverReady(base, options = {}) {
  return waitFor(async () => (await call(base, 'GET', '/status'))?.ready, { what: 'WebKitWebDriver', ...options })
}

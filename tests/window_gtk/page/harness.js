// Runs the bridge checks inside the shell and reports each as "ok NAME" or
// "fail NAME DETAIL" through the host command "report", then "done".
const host = window.__BRIVANE__
// In a bare web view (the start-up benchmark's baseline) the first message is all.
if (!host && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bare)
  window.webkit.messageHandlers.bare.postMessage('loaded')
const report = (line) => host.invoke('report', { line })
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function check(name, fn) {
  try {
    await fn()
    await report('ok ' + name)
  } catch (e) {
    await report('fail ' + name + ' ' + (e && e.message ? e.message : String(e)))
  }
}

function expectEqual(actual, expected) {
  const a = JSON.stringify(actual)
  const b = JSON.stringify(expected)
  if (a !== b) throw new Error('got ' + a + ' want ' + b)
}

async function rejection(promise) {
  try {
    await promise
  } catch (e) {
    if (!(e instanceof Error)) throw new Error('rejected with a non-Error')
    return e.message
  }
  throw new Error('resolved')
}

async function run() {
  await report('loaded ' + location.href)
  const query = new URLSearchParams(location.search)
  if (query.has('bench')) return bench()
  if (query.has('after-reload')) return afterReload()
  await check('globals', async () => {
    expectEqual(typeof window.__BRIVANE_IPC__.invoke, 'function')
    try {
      window.__BRIVANE__ = null
    } catch {}
    expectEqual(typeof window.__BRIVANE__.invoke, 'function')
  })
  await check('round-trip', async () => {
    const args = { s: 'q"uote </script> \u2028 \\ ${x}', n: 1.5, list: [null, true], nested: { k: '\u0000' } }
    expectEqual(await host.invoke('echo', args), args)
    expectEqual(await host.invoke('async_echo', { a: 1 }), { a: 1 })
    expectEqual(await host.invoke('noop'), null)
  })
  await check('refusals', async () => {
    expectEqual(await rejection(host.invoke('fail', { text: 'nope “quoted” </script>' })), 'nope “quoted” </script>')
    expectEqual(await rejection(host.invoke('no_such_command')), 'Command no_such_command not found')
    // An empty refusal text arrives as it is; a NUL inside one as U+FFFD.
    expectEqual(await rejection(host.invoke('fail', { text: '' })), '')
    expectEqual(await rejection(host.invoke('fail', { text: 'a\u0000b' })), 'a\ufffdb')
    // A name holding line feeds travels whole; a call text without this page's token is refused.
    expectEqual(await rejection(host.invoke('no\nsuch\ncommand')), 'Command no\nsuch\ncommand not found')
    const raw = window.webkit.messageHandlers.brivane
    expectEqual(await rejection(raw.postMessage('forged\necho\n{}')), 'echo not allowed')
    expectEqual(await rejection(raw.postMessage('echo')), 'call not allowed')
    expectEqual(await rejection(host.window.setBackgroundColor([0, 0, 0, 0])), 'webview.set_background_color not allowed')
    expectEqual(await rejection(host.invoke('clipboard.read_text')), 'clipboard.read_text not allowed')
    expectEqual(await rejection(host.invoke('drop')), 'Command drop was dropped without an answer')
    expectEqual(await rejection(host.opener.openUrl('file:///etc/passwd')), 'Not allowed to open url file:///etc/passwd')
  })
  await check('shell-operations', async () => {
    expectEqual(await host.app.getVersion(), '0.1.105')
    expectEqual(await host.window.isMaximized(), false)
    expectEqual(await host.clipboard.writeText('copied'), null)
    expectEqual(await host.autostart.isEnabled(), false)
    await host.autostart.enable()
    expectEqual(await host.autostart.isEnabled(), true)
    await host.autostart.disable()
    expectEqual(await host.autostart.isEnabled(), false)
  })
  await check('events', async () => {
    const count = 300
    const expected = await host.invoke('expected_burst', { count })
    const got = []
    const other = []
    const unlisten = await host.listen('burst', (e) => got.push(e))
    const unlistenOther = await host.listen('other', (e) => other.push(e))
    await host.invoke('emit_burst', { count })
    for (let i = 0; i < 1200 && got.length < count; i++) await sleep(50)
    unlisten()
    unlistenOther()
    expectEqual(got.length, count)
    got.forEach((e, i) => {
      if (e.event !== 'burst' || e.payload.seq !== i || e.payload.text !== expected[i])
        throw new Error('event ' + i + ' is ' + JSON.stringify(e))
    })
    expectEqual(other.length, 0)
    // Events reach every listener in turn: once one added now has heard the
    // next three, the removed one would have heard them too.
    const later = []
    const unlistenLater = await host.listen('burst', (e) => later.push(e))
    await host.invoke('emit_burst', { count: 3 })
    for (let i = 0; i < 1200 && later.length < 3; i++) await sleep(50)
    unlistenLater()
    expectEqual(later.length, 3)
    expectEqual(got.length, count)
  })
  await check('channel', async () => {
    const count = 200
    const expected = await host.invoke('expected_burst', { count })
    const got = []
    expectEqual(await host.invoke('subscribe', { onEvent: new host.Channel((m) => got.push(m)) }), null)
    await host.invoke('channel_burst', { count })
    for (let i = 0; i < 1200 && got.length < count; i++) await sleep(50)
    expectEqual(got.length, count)
    got.forEach((m, i) => {
      if (m.kind !== 'Frame' || m.payload.seq !== i || m.payload.text !== expected[i])
        throw new Error('channel value ' + i + ' is ' + JSON.stringify(m))
    })
  })
  await check('local-files', async () => {
    const paths = await host.invoke('paths')
    expectEqual(host.convertFileSrc('/a b/c'), 'bvfile://localhost/%2Fa%20b%2Fc')
    const ok = await fetch(host.convertFileSrc(paths.inside))
    expectEqual([ok.status, await ok.text()], [200, 'inside file'])
    const out = await fetch(host.convertFileSrc(paths.outside))
    expectEqual(out.status, 403)
    const esc = await fetch(host.convertFileSrc(paths.escape))
    expectEqual(esc.status, 403)
  })
  await check('assets', async () => {
    const page = await fetch('/some/route')
    expectEqual(page.headers.get('content-type').startsWith('text/html'), true)
    expectEqual((page.headers.get('content-security-policy') || '').includes("script-src 'self'"), true)
    const script = await fetch('/harness.js')
    expectEqual(script.headers.get('content-type').startsWith('text/javascript'), true)
  })
  await check('storage', async () => {
    await report('storage ' + (localStorage.getItem('bv_probe') || 'empty'))
    localStorage.setItem('bv_probe', 'kept')
  })
  await check('navigation', async () => {
    window.open('https://example.invalid/new-window')
    document.getElementById('out').click()
    const assigned = 'https://example.invalid/assigned'
    location.href = assigned
    // The window decides at once: once it has logged the refusal, the page stays.
    let refused = []
    for (let i = 0; i < 1200 && !refused.includes(assigned); i++) {
      await sleep(50)
      refused = await host.invoke('refused_navigations')
    }
    expectEqual(refused.includes(assigned), true)
    expectEqual(location.origin, 'bv://localhost')
    expectEqual(typeof window.__BRIVANE__, 'object')
  })
  // Calls the host holds past this page: answered once the next page runs.
  host.invoke('hold').catch(() => {})
  host.invoke('hold').catch(() => {})
  await host.invoke('noop')
  location.replace('/?after-reload')
}

async function afterReload() {
  await check('late-answer', async () => {
    // The previous page's calls are answered (on the UI thread and from a
    // worker) after it went away; this page's bridge is unharmed.
    expectEqual(await host.invoke('answer_held'), 2)
    expectEqual(await host.invoke('echo', { after: true }), { after: true })
    expectEqual(await rejection(host.invoke('fail', { text: 'still refused' })), 'still refused')
  })
  await report('done')
}

// Bridge round trips next to bare messages (a handler beside the bridge's
// that answers with the text it was sent) and next to a real asynchronous
// command (boot_status: the dispatcher, a worker of its pool and a count from
// the store), in the same page, in alternating blocks (bare, echo, command,
// command, echo, bare, ...) so that a change of load touches all alike. The
// host stamps each arrival with its own clock: per-call figures come from the
// gaps between consecutive arrivals. The page's clock (whole milliseconds in
// WebKitGTK) gives only the means.
async function bench() {
  const n = Number(new URLSearchParams(location.search).get('bench')) || 10000
  const channel = window.webkit.messageHandlers.bare
  const bare = () => channel.postMessage('{"i":0,"text":"x"}')
  const call = (i) => host.invoke('echo', { i, text: 'x' })
  const command = () => host.invoke('boot_status')
  const first = await command()
  if (first.message_count !== 200) throw new Error('boot_status answered ' + JSON.stringify(first))
  for (let i = 0; i < 500; i++) await call(i)
  for (let i = 0; i < 500; i++) await bare()
  for (let i = 0; i < 500; i++) await command()
  const order = ['raw', 'bridge', 'command', 'command', 'bridge', 'raw']
  const blocks = 30
  const size = Math.max(1, Math.floor(n / 20))
  const total = { raw: 0, bridge: 0, command: 0 }
  await host.invoke('bench_stamps', { start: true })
  for (let b = 0; b < blocks; b++) {
    const kind = order[b % order.length]
    const start = performance.now()
    if (kind === 'raw') for (let k = 0; k < size; k++) await bare()
    else if (kind === 'bridge') for (let k = 0; k < size; k++) await call(k)
    else for (let k = 0; k < size; k++) await command()
    total[kind] += performance.now() - start
  }
  const host_clock = await host.invoke('bench_stamps', {})
  const calls = size * (blocks / 3)
  const page_mean = {}
  for (const kind of Object.keys(total)) page_mean[kind] = +(total[kind] / calls).toFixed(4)
  await report('bench ' + JSON.stringify({ n: calls, page_mean, host_clock }))
  await report('done')
}

if (host) run().catch((e) => report('fail run ' + e))

// Stand-in page of the desktop shell, embedded while the front end is not
// part of the build: title-bar buttons and one log line at start.
const host = window.__BRIVANE__
for (const button of document.querySelectorAll('button[data-op]')) {
  button.addEventListener('click', () => {
    if (host) host.window[button.dataset.op]().catch((e) => console.warn(String(e)))
  })
}
if (host) {
  host.invoke('log_append', { level: 'info', module: 'app', message: 'page started', fields: null }).catch(() => {})
}

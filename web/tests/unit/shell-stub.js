// A recorded stand-in for the desktop shell's page globals.
export function installShell({ invoke = async () => null } = {}) {
  const calls = []
  const listeners = new Map()
  const shell = {
    calls,
    listeners,
    invoke: async (name, args) => {
      calls.push({ name, args })
      return invoke(name, args)
    },
    listen: async (event, handler) => {
      listeners.set(event, handler)
      return () => listeners.delete(event)
    },
    emit(event, payload) {
      const h = listeners.get(event)
      if (h) h({ event, payload })
    },
    convertFileSrc: (p) => `bvfile://localhost/${encodeURIComponent(p)}`,
    app: { getVersion: async () => '0.1.105' },
    window: {},
    clipboard: { writeText: async () => {} },
    autostart: {},
  }
  window.__BRIVANE__ = shell
  return shell
}

export function removeShell() {
  delete window.__BRIVANE__
  delete window.__BRIVANE_IPC__
}

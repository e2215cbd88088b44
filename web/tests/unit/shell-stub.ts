// A recorded stand-in for the desktop shell's page globals.
import type { ShellInterface } from '@/host/bridge'

type Handler = (event: { event: string; payload: unknown }) => void

export interface ShellStub extends ShellInterface {
  // Tests read back the arguments they sent, each in its own shape.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  calls: Array<{ name: string; args: any }>
  // event → its handlers, in the order they listened
  listeners: Map<string, Set<Handler>>
  emit(event: string, payload: unknown): void
}

export function installShell({
  invoke = async (_name: string, _args: unknown): Promise<unknown> => null,
  overrides = {},
}: { invoke?: (name: string, args: unknown) => Promise<unknown>; overrides?: Partial<ShellInterface> } = {}): ShellStub {
  const calls: ShellStub['calls'] = []
  const listeners = new Map<string, Set<Handler>>()
  const refuse = async (): Promise<unknown> => {
    throw new Error('not in this stub')
  }
  const shell: ShellStub = {
    calls,
    listeners,
    invoke: async (name, args) => {
      calls.push({ name, args })
      return invoke(name, args)
    },
    // Like the shell, a handler listens from the call on.
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set<Handler>()
      listeners.set(event, set.add(handler as Handler))
      return Promise.resolve(() => {
        set.delete(handler as Handler)
        if (set.size === 0 && listeners.get(event) === set) listeners.delete(event)
      })
    },
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload })
    },
    convertFileSrc: (p) => `bvfile://localhost/${encodeURIComponent(p)}`,
    app: { getVersion: async () => '0.1.105' },
    window: {
      minimize: refuse,
      toggleMaximize: refuse,
      close: refuse,
      isMaximized: refuse,
      requestUserAttention: refuse,
      setBackgroundColor: refuse,
      setTheme: async () => null,
    },
    clipboard: { writeText: async () => {} },
    autostart: { enable: refuse, disable: refuse, isEnabled: refuse },
    opener: { openUrl: refuse, openPath: refuse, revealItemInDir: refuse },
    ...overrides,
  }
  window.__BRIVANE__ = shell
  return shell
}

export function removeShell(): void {
  delete window.__BRIVANE__
  delete window.__BRIVANE_IPC__
}

// A stable handle on a Pinia store for code outside components (the
// dispatcher, request helpers, the frame's start-up). Every property access
// goes to the store of the active Pinia, so a test that installs a fresh
// Pinia (setActivePinia(createPinia())) gets fresh state through the same
// handle. Inside components, call the store's use function instead.
export function storeHandle<S extends object>(useStore: () => S): S {
  return new Proxy({} as S, {
    get: (_target, key) => Reflect.get(useStore(), key),
    set: (_target, key, value) => Reflect.set(useStore(), key, value),
    has: (_target, key) => Reflect.has(useStore(), key),
    ownKeys: () => Reflect.ownKeys(useStore()),
    getOwnPropertyDescriptor: (_target, key) => {
      const d = Reflect.getOwnPropertyDescriptor(useStore(), key)
      return d ? { ...d, configurable: true } : undefined
    },
  })
}

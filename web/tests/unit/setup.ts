// Every unit test starts with fresh stores: a new Pinia is made active before
// each test, and the badge polling of the one before is ended.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach } from 'vitest'
import { useAppStore } from '@/store/app-store'

beforeEach(() => {
  setActivePinia(createPinia())
})

afterEach(() => {
  useAppStore().stopBadgePolling()
})

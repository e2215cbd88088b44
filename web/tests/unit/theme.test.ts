// The dark theme's component rules apply to the components (and only to
// them): computed colours in both themes.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import Avatar from '@/components/Avatar.vue'
import UpdateDialog from '@/components/UpdateDialog.vue'
import { UpdateStore } from '@/store/update-store'

afterEach(() => {
  document.documentElement.removeAttribute('data-theme')
  document.body.innerHTML = ''
})

const white = 'rgb(255, 255, 255)'
const darkCard = 'rgb(30, 36, 48)' // #1e2430

describe('dark theme', () => {
  const cases = [
    {
      name: 'update dialog box',
      mountIt: () => {
        UpdateStore.applyUpdateState({ stage: 'available', version: '1.2' })
        return mount(UpdateDialog, { attachTo: document.body })
      },
      selector: '.bv-update-box',
      property: 'backgroundColor' as const,
      light: white,
      dark: darkCard,
    },
    {
      name: 'update dialog title',
      mountIt: () => {
        UpdateStore.applyUpdateState({ stage: 'ready', version: '1.2' })
        return mount(UpdateDialog, { attachTo: document.body })
      },
      selector: '.bv-update-title',
      property: 'color' as const,
      light: 'rgb(31, 35, 41)',
      dark: 'rgb(230, 237, 247)',
    },
    {
      name: 'avatar badge border',
      mountIt: () => mount(Avatar, { props: { name: 'Ann', badge: 3 }, attachTo: document.body }),
      selector: '.bv-avatar-badge',
      property: 'borderTopColor' as const,
      light: white,
      dark: darkCard,
    },
  ]

  it.each(cases)('$name follows the theme', async ({ mountIt, selector, property, light, dark }) => {
    const w = mountIt()
    const el = w.find(selector).element
    expect(getComputedStyle(el)[property]).toBe(light)
    document.documentElement.setAttribute('data-theme', 'dark')
    expect(getComputedStyle(el)[property]).toBe(dark)
    // The rule styles the component, not the root element.
    expect(getComputedStyle(document.documentElement)[property]).not.toBe(dark)
    w.unmount()
  })
})

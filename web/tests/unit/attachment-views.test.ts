import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import MessageAttachments from '../../src/components/attachments/MessageAttachments.vue'
import FileAttachRow from '../../src/components/attachments/FileAttachRow.vue'
import ImageViewer from '../../src/components/attachments/ImageViewer.vue'
import { installShell, removeShell } from './shell-stub.js'

type Invoke = (name: string, args?: unknown) => Promise<unknown>

const task = (over: Record<string, unknown>) => ({
  id: 'a1', name: null, url: '', size: 100, done: 0, state: 0, local_path: null,
  is_image: false, created_at: 1, downloaded_at: null, pinned: false, ...over,
})

function shellWith(list: unknown[]) {
  const invoke: Invoke = async (name) => (name === 'download_list' ? list : name === 'download_start' ? 'new-id' : null)
  const shell = installShell({ invoke: invoke as () => Promise<null> })
  const opener = { openUrl: vi.fn(async () => {}), openPath: vi.fn(async () => {}), revealItemInDir: vi.fn(async () => {}) }
  ;(shell as unknown as { opener: typeof opener }).opener = opener
  return { shell, opener }
}

const starts = (shell: { calls: Array<{ name: string; args: unknown }> }) => shell.calls.filter((c) => c.name === 'download_start').map((c) => c.args)

afterEach(() => {
  removeShell()
  document.body.innerHTML = ''
})

describe('attachments of a bubble in the shell', () => {
  let env: ReturnType<typeof shellWith>
  beforeEach(() => {
    env = shellWith([
      task({ id: 'big', url: 'https://f.test/big.png', state: 3, size: 50 * 1048576, is_image: true }),
      task({ id: 'pic', url: 'https://f.test/pic.png', state: 2, local_path: '/data/files/202612/pic-pic.png', is_image: true }),
    ])
  })

  it('a skipped image asks for a click; the click downloads it with the 2 GiB cap and shows progress', async () => {
    const w = mount(MessageAttachments, { props: { message: { files: [{ url: 'https://f.test/big.png', name: 'big.png' }] }, own: false } })
    await flushPromises()
    const button = w.find('.att-image-action')
    expect(button.text()).toContain('大文件，点击下载')
    await button.trigger('click')
    await flushPromises()
    expect(starts(env.shell)).toEqual([{ url: 'https://f.test/big.png', name: 'big.png', size: 52428800, maxBytes: 2147483648 }])
    expect(w.find('[data-testid="att-progress"]').exists()).toBe(true)
    env.shell.emit('dl_progress', { id: 'new-id', done: 26214400, total: 52428800 })
    await flushPromises()
    expect(w.find('.att-bar-fill').attributes('style')).toContain('width: 50%')
  })

  it('a downloaded image is drawn from the local copy and falls back to its address when that copy is gone', async () => {
    const w = mount(MessageAttachments, { props: { message: { files: [{ url: 'https://f.test/pic.png' }] }, own: false } })
    await flushPromises()
    const img = w.find('.att-thumb img')
    expect(img.attributes('src')).toBe(`bvfile://localhost/${encodeURIComponent('/data/files/202612/pic-pic.png')}`)
    await img.trigger('error')
    expect(w.find('.att-thumb img').attributes('src')).toBe('https://f.test/pic.png')
  })

  it.each([
    [3, 'audio', 'https://f.test/talk.mp3', '大文件，点击下载'],
    [4, 'video', 'https://f.test/clip.mp4', '下载失败，重试'],
    [5, 'video', 'https://f.test/clip.webm', '已清理，点击重新下载'],
  ])('%s: %s can be downloaded by hand with the 2 GiB cap', async (state, _kind, url, label) => {
    removeShell()
    env = shellWith([task({ id: 'm', url, state, size: 30 * 1048576 })])
    const w = mount(MessageAttachments, { props: { message: { files: [{ url, name: 'media' }] }, own: true } })
    await flushPromises()
    const button = w.find('.att-media-action')
    expect(button.text()).toBe(label)
    await button.trigger('click')
    await flushPromises()
    expect(starts(env.shell)).toEqual([{ url, name: 'media', size: 31457280, maxBytes: 2147483648 }])
    expect(w.find('.att-media-action').exists()).toBe(false) // downloading now
  })

  it('a player that plays needs no download button', async () => {
    removeShell()
    env = shellWith([task({ id: 'm', url: 'https://f.test/ok.mp3', state: 2, local_path: '/f/m-ok.mp3' })])
    const w = mount(MessageAttachments, { props: { message: { files: [{ url: 'https://f.test/ok.mp3' }, { url: 'https://f.test/new.mp4' }] }, own: false } })
    await flushPromises()
    expect(w.findAll('audio, video')).toHaveLength(2)
    expect(w.find('.att-media-action').exists()).toBe(false)
  })

  it('a recalled message shows nothing', async () => {
    const w = mount(MessageAttachments, { props: { message: { files: [{ url: 'https://f.test/pic.png' }] }, own: true, recalled: true } })
    await flushPromises()
    expect(w.find('[data-testid="msg-attachments"]').exists()).toBe(false)
  })
})

describe('file row', () => {
  it('reveals a downloaded file, opens it, and never acts on a path the message carried', async () => {
    const { opener } = shellWith([task({ id: 'd', url: 'https://f.test/r.pdf', state: 2, size: 1536, local_path: '/data/files/202612/d-r.pdf' })])
    const w = mount(FileAttachRow, { props: { url: 'https://f.test/r.pdf', name: 'r.pdf' } })
    await flushPromises()
    expect(w.text()).toContain('1.5 KB · 已下载')
    await w.trigger('click')
    await w.find('.fr-open').trigger('click')
    expect(opener.revealItemInDir).toHaveBeenCalledWith('/data/files/202612/d-r.pdf')
    expect(opener.openPath).toHaveBeenCalledWith('/data/files/202612/d-r.pdf')

    const bubble = mount(MessageAttachments, {
      props: { message: { files: [{ url: 'https://f.test/other.pdf', local_path: '/etc/passwd', state: 2 }] }, own: true },
    })
    await flushPromises()
    expect(bubble.text()).toContain('未下载')
    expect(bubble.find('.fr-open').exists()).toBe(false)
  })
})

describe('image viewer', () => {
  it('moves with the arrow keys within the list and closes on Escape', async () => {
    const w = mount(ImageViewer, { props: { open: true, urls: ['a', 'b'], index: 1 }, attachTo: document.body })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('update:index')).toEqual([[0]])
    expect(w.emitted('update:open')).toEqual([[false]])
    w.unmount()
  })
})

// A host whose list reads are answered when the test says so, each with the
// rows as they were when the read came in, as the host serves them.
function slowHost(rows: Record<string, unknown>[]) {
  let now = rows
  const reads: Array<() => void> = []
  const shell = installShell({
    invoke: (name) =>
      name === 'download_list'
        ? new Promise((resolve) => {
            const snapshot = now
            reads.push(() => resolve(snapshot))
          })
        : Promise.resolve(null),
  })
  return {
    shell,
    set: (next: Record<string, unknown>[]) => (now = next),
    /** Answers the waiting reads, the latest first when `reversed`. */
    answer: async (reversed = false) => {
      const waiting = reads.splice(0)
      for (const r of reversed ? waiting.reverse() : waiting) r()
      await flushPromises()
    },
  }
}

describe('downloads that end while the list is read', () => {
  const url = 'https://f.test/report.pdf'
  const part = task({ id: 'r', url, state: 1, size: 307200, done: 16384 })
  const whole = task({ id: 'r', url, state: 2, size: 307200, done: 307200, local_path: '/data/files/202612/r-report.pdf' })

  it.each([
    ['answered in order', false],
    ['answered latest first', true],
  ])('the row ends downloaded, never at the percent of the first read (%s)', async (_how, reversed) => {
    const host = slowHost([part])
    const w = mount(FileAttachRow, { props: { url, name: 'report.pdf' } })
    await flushPromises() // the first read is out: the report at 5%
    host.set([whole])
    host.shell.emit('dl_done', { id: 'r', path: whole.local_path })
    await host.answer(reversed)
    await host.answer(reversed)
    expect(w.text()).toContain('300.0 KB · 已下载')
  })

  it('a row created beside a running read hears the end of the download', async () => {
    const host = slowHost([part])
    const first = mount(FileAttachRow, { props: { url, name: 'report.pdf' } })
    await flushPromises()
    await host.answer()
    expect(first.text()).toContain('下载中 5%')
    // A second row asks while the host still lists the report as running;
    // the download ends before that read is answered.
    const second = mount(FileAttachRow, { props: { url, name: 'report.pdf' } })
    await flushPromises()
    host.set([whole])
    host.shell.emit('dl_done', { id: 'r', path: whole.local_path })
    await host.answer()
    await host.answer()
    for (const row of [first, second]) expect(row.text()).toContain('已下载')
  })

  it('a picture stays on its local copy, in the bubble and in the viewer, when an older read comes back', async () => {
    const pic = 'https://f.test/chart.png'
    const local = '/data/files/202612/c-chart.png'
    const host = slowHost([task({ id: 'c', url: pic, state: 1, size: 9000, done: 4000, is_image: true })])
    const w = mount(MessageAttachments, { props: { message: { files: [{ url: pic, name: 'chart.png', is_image: true }] }, own: false }, attachTo: document.body })
    await flushPromises()
    host.set([task({ id: 'c', url: pic, state: 2, size: 9000, done: 9000, is_image: true, local_path: local })])
    host.shell.emit('dl_done', { id: 'c', path: local })
    await flushPromises()
    await w.find('.att-thumb').trigger('click')
    await host.answer()
    await host.answer()
    const src = `bvfile://localhost/${encodeURIComponent(local)}`
    expect(w.find('.att-thumb img').attributes('src')).toBe(src)
    expect(document.querySelector('[data-testid=image-viewer] img')?.getAttribute('src')).toBe(src)
    w.unmount()
  })
})

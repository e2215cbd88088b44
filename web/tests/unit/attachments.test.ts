import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  applyDone,
  applyProgress,
  bubbleAttachments,
  downloadPercent,
  fileStateText,
  cleanFileName,
  findDownload,
  imageButtonText,
  resolveAttachment,
  tasksByUrl,
  type DlTask,
} from '../../src/components/attachments/attachment-model'
import { autoDownloadFiles, resetAutoDownloads } from '../../src/components/attachments/auto-download'
import { reloadDownloadSettings, setAutoDownloadMaxMB } from '@/composables/download-settings'
import { clampIndex, doubleClickZoom, wheelZoom } from '../../src/components/attachments/viewer-math'
import { installShell, removeShell } from './shell-stub.js'

type Invoke = (name: string, args?: unknown) => Promise<unknown>

function task(over: Partial<DlTask>): DlTask {
  return {
    id: 'a1',
    name: null,
    url: 'https://files.test/x/report.pdf',
    size: 100,
    done: 0,
    state: 0,
    local_path: null,
    is_image: false,
    created_at: 1,
    downloaded_at: null,
    pinned: false,
    ...over,
  }
}

describe('attachments of a bubble', () => {
  it.each([
    ['given files win', { message_info: { files: [{ url: 'https://a/1.txt' }] } }, [{ url: 'https://a/2.txt' }], ['https://a/2.txt']],
    ['message_info.files, then files, then extra.files', { files: [{ url: 'https://a/f' }], extra: { files: [{ url: 'https://a/e' }] } }, undefined, ['https://a/f']],
    ['extra.files last', { extra: { files: [{ image_url: ' https://a/e.png ' }] } }, undefined, ['https://a/e.png']],
    ['no URL dropped, same URL once', { files: [{ name: 'x' }, { url: 'https://a/1' }, { url: 'https://a/1', name: 'dup' }] }, undefined, ['https://a/1']],
    ['a media message makes one', { kind: 'image', content: 'https://a/p/%E5%9B%BE.png' }, undefined, ['https://a/p/%E5%9B%BE.png']],
    ['a text message with a URL makes none', { kind: 'text', content: 'https://a/p.png' }, undefined, []],
    ['recalled: none', { revoked: 1, files: [{ url: 'https://a/1' }] }, undefined, []],
  ])('%s', (_label, message, files, urls) => {
    expect(bubbleAttachments(message as Record<string, unknown>, files as never).map((a) => a.url)).toEqual(urls)
  })

  it('reads kinds and names field by field', () => {
    const [img, audio, video, other, named] = bubbleAttachments({
      files: [
        { url: 'https://a/x.JPG?sig=1' },
        { url: 'https://a/v', mime: 'Audio/Ogg' },
        { url: 'https://a/clip.mkv' },
        { url: 'https://a/doc', media_kind: 'Archive', name: '  ' },
        { url: 'https://a/n', content_type: 'image/png', name: ' 图.png ' },
      ],
    })
    expect([img?.kind, audio?.kind, video?.kind, other?.kind, named?.kind]).toEqual(['image', 'audio', 'video', 'archive', 'image'])
    expect([other?.name, named?.name]).toEqual(['附件', '图.png'])
    const [media] = bubbleAttachments({ kind: 'file', content: 'https://a/dir/%E6%8A%A5%E5%91%8A.pdf', extra: { size: 42 } })
    expect([media?.name, media?.size, media?.kind]).toEqual(['报告.pdf', 42, 'file'])
  })
})

describe('finding the download of an attachment', () => {
  const done = task({ id: 'd', url: 'https://files.test/x/report.pdf?sig=old', state: 2, local_path: '/data/files/202612/d-report.pdf' })

  it.each([
    ['same URL', 'https://files.test/x/report.pdf?sig=old', 'd'],
    ['re-signed link of the same file', 'https://files.test/x/report.pdf?sig=new', 'd'],
    ['exactly the same file name at another address', 'https://files.test/y/report.pdf', 'd'],
    ['a longer look-alike name', 'https://files.test/x/old-report.pdf', null],
    ['a shorter look-alike name', 'https://files.test/x/port.pdf', null],
    ['the same name in another case', 'https://files.test/x/Report.pdf', null],
  ])('%s', (_label, url, id) => {
    expect(findDownload(url, tasksByUrl([done]))?.id ?? null).toBe(id)
  })

  // The host saves "{id}-{cleaned name}"; the address's own name is cleaned the same way.
  it.each([
    ['by its saved file, the name cleaned', task({ id: 'e', url: 'https://h.test/dl?id=9', state: 2, local_path: '/f/202612/e-q_ 1_.pdf' }), 'https://o.test/a/q%3A%201%3F.pdf', 'e'],
    ['by its name', task({ id: 'e', url: 'https://h.test/dl', name: '季度报告.xlsx', state: 2, local_path: '/f/e-x' }), 'https://o.test/%E5%AD%A3%E5%BA%A6%E6%8A%A5%E5%91%8A.xlsx', 'e'],
    ['by the name of its address, on a Windows path', task({ id: 'e', url: 'https://h.test/v/clip.mp4', state: 2, local_path: 'C:\\f\\e-clip.mp4' }), 'https://o.test/clip.mp4', 'e'],
    ['not while it is still downloading', task({ id: 'e', url: 'https://h.test/v/clip.mp4', state: 1 }), 'https://o.test/clip.mp4', null],
    ['not a row saved without a name, as "file"', task({ id: 'e', url: 'https://h.test/', state: 2, local_path: '/f/e-file' }), 'https://o.test/file', null],
  ])('a finished download found %s', (_label, t, url, id) => {
    expect(findDownload(url, tasksByUrl([t]))?.id ?? null).toBe(id)
  })

  it.each([
    ['a"b*c/d:e<f>g?h\\i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['  ..hidden  ', 'hidden'],
    [' . x', ' x'],
    ['...', 'file'],
    ['长'.repeat(61), '长'.repeat(60)],
  ])('cleans %j as the host does', (name, want) => {
    expect(cleanFileName(name)).toBe(want)
  })

  it('takes state and local path from the host only, never from the message', () => {
    const [a] = bubbleAttachments({ files: [{ url: 'https://a/f.bin', local_path: '/etc/passwd', state: 2 }] })
    const r = resolveAttachment(a!, new Map())
    expect([r.state, r.localPath]).toEqual([null, null])
    expect(fileStateText(r.state, 0)).toBe('未下载')
  })
})

describe('progress and states', () => {
  it('follows progress and done events', () => {
    const tasks = tasksByUrl([task({ id: 'a1', size: null })])
    const progress = new Map()
    applyProgress(tasks, progress, { id: 'a1', done: 50, total: 200 })
    let t = tasks.get('https://files.test/x/report.pdf')!
    expect([t.state, t.size, downloadPercent(t, progress)]).toEqual([1, 200, 25])
    applyProgress(tasks, progress, { id: 'a1', done: 250, total: 200 })
    expect(downloadPercent(t, progress)).toBe(100)
    applyDone(tasks, { id: 'a1', path: '/f/a1-report.pdf' })
    t = tasks.get('https://files.test/x/report.pdf')!
    expect([t.state, t.local_path, t.done]).toEqual([2, '/f/a1-report.pdf', 200])
    expect(downloadPercent(task({ done: 30, size: 120 }), new Map())).toBe(25)
    expect(downloadPercent(task({ done: 30, size: null }), new Map())).toBe(0)
  })

  it.each([
    [0, '下载中 7%', ''],
    [1, '下载中 7%', ''],
    [2, '已下载', ''],
    [3, '未下载（大文件）', '大文件，点击下载'],
    [4, '下载失败', '下载失败，重试'],
    [5, '已清理', '已清理，点击重新下载'],
    [null, '未下载', ''],
  ])('state %s', (state, row, button) => {
    expect(fileStateText(state, 7)).toBe(row)
    expect(imageButtonText(state)).toBe(button)
  })
})

describe('automatic downloads of live attachments', () => {
  let shell: ReturnType<typeof installShell>
  const mb = 1048576
  beforeEach(() => {
    localStorage.clear()
    reloadDownloadSettings()
    resetAutoDownloads()
    const invoke: Invoke = async (name) => (name === 'download_list' ? [{ url: 'https://a/known' }] : name === 'download_start' ? 'id1' : null)
    shell = installShell({ invoke: invoke as () => Promise<null> })
  })
  afterEach(() => removeShell())

  const started = () => shell.calls.filter((c: { name: string }) => c.name === 'download_start').map((c: { args: { url: string; maxBytes: number } }) => [c.args.url, c.args.maxBytes])

  it('asks for small and unsized files once, skips large and known ones', async () => {
    const files = [{ url: 'https://a/big', size: 25 * mb }, { url: 'https://a/small', size: 5 * mb }, { url: ' https://a/nosize ' }, { url: 'https://a/known' }, { url: '' }]
    await autoDownloadFiles(files)
    await autoDownloadFiles(files)
    expect(started()).toEqual([
      ['https://a/small', 20 * mb],
      ['https://a/nosize', 20 * mb],
    ])
  })

  it('does nothing when the limit is off or outside the shell', async () => {
    setAutoDownloadMaxMB(0)
    await autoDownloadFiles([{ url: 'https://a/small', size: 1 }])
    setAutoDownloadMaxMB(20)
    removeShell()
    await autoDownloadFiles([{ url: 'https://a/small', size: 1 }])
    expect(started()).toEqual([])
  })
})

describe('image viewer', () => {
  it('zooms by wheel and double click within 1..4', () => {
    let z = 1
    for (let i = 0; i < 3; i++) z = wheelZoom(z, -1)
    expect(z).toBe(1.45)
    expect(doubleClickZoom(z)).toBe(1)
    expect(doubleClickZoom(1)).toBe(2)
    expect(wheelZoom(1, 5)).toBe(1)
    let top = 3.9
    top = wheelZoom(top, -1)
    expect(top).toBe(4)
    expect([clampIndex(5, 3), clampIndex(-1, 3), clampIndex(1, 0)]).toEqual([2, 0, 0])
  })
})

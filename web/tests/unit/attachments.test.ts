import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  applyDone,
  applyProgress,
  bubbleAttachments,
  downloadPercent,
  fileStateText,
  findDownload,
  imageButtonText,
  resolveAttachment,
  tasksByUrl,
  type DlTask,
} from '../../src/components/attachments/attachment-model'
import { autoDownloadFiles, resetAutoDownloads } from '../../src/components/attachments/auto-download'
import { reloadDownloadSettings, setAutoDownloadMaxMB } from '../../src/lib/download-settings'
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
    ['same name in another folder', 'https://files.test/y/report.pdf', null],
    ['a longer look-alike name', 'https://files.test/x/old-report.pdf', null],
    ['a shorter look-alike name', 'https://files.test/x/port.pdf', null],
    ['another host', 'https://evil.test/x/report.pdf', null],
  ])('%s', (_label, url, id) => {
    expect(findDownload(url, tasksByUrl([done]))?.id ?? null).toBe(id)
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

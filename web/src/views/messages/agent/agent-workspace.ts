// AgentWorkspaceController: the state of one agent pane. It combines the
// loader, the live-reply controller and the sender, and holds the pane's own
// state: the open card and attachment menus, the conversation open full
// screen, and the rename and delete dialogs.
import { computed, ref, watch, type Ref } from 'vue'
import type { ConvAgent, Conversation } from '@/types/conversation'
import { conversationIdOf, mapPool, secondsOf } from './conv-records'
import { useFlushTriggers } from '@/composables/chat/resend-queue'
import { CONVERSATIONS_PER_AGENT, LOADS_AT_ONCE, type ConversationLoader, createConversationLoader } from './conversation-loader'
import { type ConversationSender, createConversationSender } from './conversation-sender'
import { type ConversationStream, createConversationStream } from './conversation-stream'
import { type WorkspaceDeps, errorText, text } from './workspace-deps'

export type CardAction = 'rename' | 'pin' | 'mute' | 'delete'

export interface WorkspaceOptions {
  setStatus(textValue: string): void
  fileInput?: (kind: 'image' | 'file') => HTMLInputElement | null
  autoDownloadFiles?: (files: unknown[]) => void
}

/** The card menu's actions: pin, mute, rename and delete, with their dialogs. */
function useCardActions(deps: WorkspaceDeps, parts: {
  sender: ConversationSender
  stream: ConversationStream
  cardMenuTid: Ref<string>
  focusThreadId: Ref<string>
}) {
  const { store, api, log } = deps
  const { sender, stream, cardMenuTid, focusThreadId } = parts
  const renameDlg = ref<{ conversation: Conversation; title: string } | null>(null)
  const deleteDlg = ref<Conversation | null>(null)
  const agentId = (): string => text(deps.paneAgent()?.id)

  async function togglePin(conv: Conversation): Promise<void> {
    const next = Number(conv.pinned) === 1 ? 0 : 1
    try {
      await api.updateConversation(agentId(), conversationIdOf(conv), { pinned: next })
      conv.pinned = next
      deps.showToast(next ? '已置顶' : '已取消置顶')
    } catch (e) {
      if (!deps.handleUnauthorized(e)) deps.showToast(errorText(e, '操作失败'))
    }
  }

  async function toggleMute(conv: Conversation): Promise<void> {
    const next = !conv.conversation_info?.muted
    try {
      await api.updateConversation(agentId(), conversationIdOf(conv), { conversation_info: { muted: next } })
      if (!conv.conversation_info) conv.conversation_info = {}
      conv.conversation_info.muted = next
      deps.showToast(next ? '已开启免打扰' : '已关闭免打扰')
    } catch (e) {
      if (!deps.handleUnauthorized(e)) deps.showToast(errorText(e, '操作失败'))
    }
  }

  function onCardAction(conv: Conversation, name: CardAction | string): void {
    cardMenuTid.value = ''
    if (name === 'rename') renameDlg.value = { conversation: conv, title: text(conv.title) }
    else if (name === 'delete') deleteDlg.value = conv
    else if (name === 'pin') void togglePin(conv)
    else if (name === 'mute') void toggleMute(conv)
  }

  async function confirmRename(): Promise<void> {
    const dlg = renameDlg.value
    if (!dlg) return
    const title = dlg.title.trim()
    if (!title) {
      deps.showToast('标题不能为空')
      return
    }
    try {
      await api.updateConversation(agentId(), conversationIdOf(dlg.conversation), { title })
      dlg.conversation.title = title
      renameDlg.value = null
      deps.showToast('已改名')
    } catch (e) {
      if (!deps.handleUnauthorized(e)) deps.showToast(errorText(e, '改名失败'))
    }
  }

  async function confirmDelete(): Promise<void> {
    const conv = deleteDlg.value
    if (!conv) return
    const tid = text(conv.thread_id)
    try {
      await api.deleteConversation(agentId(), conversationIdOf(conv))
    } catch (e) {
      if (!deps.handleUnauthorized(e)) deps.showToast(errorText(e, '删除失败'))
      return
    }
    store.conversations = store.conversations.filter((c) => c !== conv && text(c.thread_id) !== tid)
    delete store.convMessages[tid]
    delete store.convState[tid]
    delete store.convError[tid]
    delete sender.drafts[tid]
    sender.dropThreadPending(tid)
    stream.clearTyping(tid)
    if (focusThreadId.value === tid) focusThreadId.value = ''
    if (store.activeThread && text(store.activeThread.thread_id) === tid) store.activeThread = null
    const agent = store.agents.find((a) => text(a.id) === agentId())
    if (agent) agent.conversation_count = store.conversations.filter((c) => text(c.agent_id) === agentId()).length
    deleteDlg.value = null
    deps.showToast('会话已删除')
    log.info('conv', 'deleted', { tid })
  }

  return { renameDlg, deleteDlg, onCardAction, confirmRename, confirmDelete }
}

// useAgentLoad: loading an agent into the pane. The pane is reset, the
// agent's conversations listed (replacing the held ones, drafts restored),
// their messages loaded four at a time, then the inline approvals. A later
// load wins: an earlier one stops at its next step; a second call for the
// agent being loaded joins the first.
function useAgentLoad(deps: WorkspaceDeps, parts: {
  loader: ConversationLoader
  stream: ConversationStream
  sender: ConversationSender
  setStatus: (textValue: string) => void
  resetPane: () => void
}) {
  const { store, api } = deps
  const { loader, stream, sender, setStatus } = parts
  let loadSeq = 0
  let inflight: { id: string; promise: Promise<void> } | null = null

  /** Loads the agent's conversations and their messages; a second call for the agent being loaded joins the first. */
  function loadAgent(agent: ConvAgent | null): Promise<void> {
    const id = text(agent?.id)
    if (inflight && inflight.id === id) return inflight.promise
    const promise = runLoadAgent(agent).finally(() => {
      if (inflight?.promise === promise) inflight = null
    })
    inflight = { id, promise }
    return promise
  }

  async function runLoadAgent(agent: ConvAgent | null): Promise<void> {
    const seq = ++loadSeq
    parts.resetPane()
    if (!agent || !text(agent.id)) return
    setStatus('加载会话…')
    let list: Conversation[]
    try {
      list = await api.listConversations(text(agent.id), CONVERSATIONS_PER_AGENT)
    } catch (e) {
      if (deps.handleUnauthorized(e) || seq !== loadSeq) return
      setStatus(errorText(e, '加载会话失败'))
      return
    }
    if (seq !== loadSeq) return
    deps.replaceAgentConversations(text(agent.id), list)
    const held = store.agents.find((a) => text(a.id) === text(agent.id))
    if (held) held.conversation_count = list.length
    agent.conversation_count = list.length
    const convs = store.conversations.filter((c) => text(c.agent_id) === text(agent.id))
    sender.hydrateDrafts(convs)
    setStatus(list.length ? '' : '这个智能体还没有会话')
    await mapPool(convs, LOADS_AT_ONCE, (c) => loader.loadConvMessages(agent, c).catch(() => undefined))
    if (seq !== loadSeq) return
    void stream.loadInlineApprovals(text(agent.id))
    stream.ensureApprovalTick()
  }

  return { loadAgent }
}

export function createAgentWorkspace(deps: WorkspaceDeps, opts: WorkspaceOptions) {
  const { store } = deps
  const loader = createConversationLoader(deps, { replyStored: (tid) => stream.endStoredReply(tid) })
  const stream = createConversationStream(deps, { loader, autoDownloadFiles: opts.autoDownloadFiles })
  const sender = createConversationSender(deps, { loader, stream, fileInput: opts.fileInput })

  const cardMenuTid = ref('')
  const focusThreadId = ref('')
  const cards = useCardActions(deps, { sender, stream, cardMenuTid, focusThreadId })
  const { renameDlg, deleteDlg, onCardAction, confirmRename, confirmDelete } = cards

  watch(focusThreadId, (v) => (store.focusThreadId = v), { immediate: true, flush: 'sync' })

  const agentId = (): string => text(deps.paneAgent()?.id)

  const sortedConversations = computed<Conversation[]>(() => {
    const id = agentId()
    const list = store.conversations.filter((c) => text(c?.agent_id) === id)
    return list
      .map((c, i) => ({ c, i }))
      .sort((a, b) => {
        const pa = Number(a.c.pinned) === 1 ? 0 : 1
        const pb = Number(b.c.pinned) === 1 ? 0 : 1
        return pa - pb || secondsOf(a.c.created_at) - secondsOf(b.c.created_at) || a.i - b.i
      })
      .map((x) => x.c)
  })

  const focusConv = computed<Conversation | null>(
    () => (focusThreadId.value ? store.conversations.find((c) => text(c.thread_id) === focusThreadId.value) ?? null : null),
  )

  function closeMenus(): void {
    cardMenuTid.value = ''
    sender.attachMenuTid.value = ''
  }

  const { loadAgent } = useAgentLoad(deps, { loader, stream, sender, setStatus: opts.setStatus, resetPane })

  function resetPane(): void {
    stream.clearTyping()
    sender.clearAllThreadPending()
    closeMenus()
    focusThreadId.value = ''
    renameDlg.value = null
    deleteDlg.value = null
    loader.resetMessageCursors()
  }

  function openFullscreen(conv: Conversation): void {
    store.activeThread = conv
    focusThreadId.value = text(conv.thread_id)
    closeMenus()
    void loader.clearConvUnread(conv)
  }

  function closeFullscreen(): void {
    focusThreadId.value = ''
    closeMenus()
  }

  function toggleCardMenu(tid: string): void {
    cardMenuTid.value = cardMenuTid.value === tid ? '' : tid
    sender.attachMenuTid.value = ''
  }

  function toggleAttachMenu(tid: string): void {
    sender.attachMenuTid.value = sender.attachMenuTid.value === tid ? '' : tid
    cardMenuTid.value = ''
  }

  function handleEscape(): boolean {
    if (renameDlg.value) {
      renameDlg.value = null
      return true
    }
    if (deleteDlg.value) {
      deleteDlg.value = null
      return true
    }
    if (cardMenuTid.value || sender.attachMenuTid.value) {
      closeMenus()
      return true
    }
    if (focusThreadId.value) {
      closeFullscreen()
      return true
    }
    return false
  }

  // Resends go out at once when the browser is back online or the live
  // stream reconnects, and replies still being written are caught up.
  let stopFlushTriggers: (() => void) | null = null

  function mount(): void {
    stream.bindStream()
    const backOnline = (): void => {
      sender.flushResends()
      stream.catchUpUnfinishedReplies()
    }
    stopFlushTriggers = useFlushTriggers(backOnline, () => store.streamStatus)
  }

  function unmount(): void {
    stream.unbindStream()
    sender.disposeSend()
    stopFlushTriggers?.()
    stopFlushTriggers = null
  }

  return {
    store,
    paneAgent: deps.paneAgent,
    loader,
    stream,
    sender,
    cardMenuTid,
    focusThreadId,
    renameDlg,
    deleteDlg,
    focusConv,
    sortedConversations,
    loadAgent,
    openFullscreen,
    closeFullscreen,
    closeMenus,
    toggleCardMenu,
    toggleAttachMenu,
    onCardAction,
    confirmRename,
    confirmDelete,
    handleEscape,
    mount,
    unmount,
  }
}

export type AgentWorkspace = ReturnType<typeof createAgentWorkspace>

// RoomDetailController: the cached detail (members and agents) of each room
// the messages view has opened, and the settings and membership actions of
// the room drawer. One per messages view, made of named parts:
// useRoomDetailCache (the details and what is derived from the open room's),
// useRoomSettings (title, own nickname, avatar: one drawer action at a time)
// and useRoomMembership (members, agents, invitations, leaving).
import { computed, reactive, ref, type Ref } from 'vue'
import {
  getRoomDetail,
  leaveRoom,
  removeRoomAgent,
  removeRoomMember,
  setMyRoomNickname,
  setRoomAgentAutoReply,
  setRoomAvatar,
  setRoomTitle,
  addRoomMember,
  uploadRoomImage,
} from '@/api/rooms'
import { contactDisplayName } from '@/lib/contact-name'
import type { SideContact } from '@/types/contact'
import type { RoomAgentItem, RoomDetailEntry, RoomMemberItem, RoomRecord } from '@/types/room'
import { store, storeOps } from '../store-view'
import { failureText } from './failure-text'

export interface RoomDetailControllerOptions {
  handleUnauthorized: (err: unknown) => boolean
  showToast: (text: string) => void
  loadSideContacts: () => Promise<void>
  loadRooms: () => Promise<void>
  onLeft: () => void
  getSideContacts: () => SideContact[]
  confirm?: (text: string) => boolean
}

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))

export function memberDisplayName(m: RoomMemberItem | null | undefined): string {
  return text(m?.remark) || text(m?.name) || text(m?.email) || '成员'
}

export function roomChatTitle(room: RoomRecord | null | undefined): string {
  if (!room) return ''
  if (Number(room.type) === 0) return contactDisplayName(room)
  return text(room.title).trim() || '未命名群组'
}

/** The owner is the room's owner_account_id, or the member with role 1 when the room names none. */
export function isRoomOwnerOf(room: RoomRecord | null, meId: string, detail: RoomDetailEntry | null): boolean {
  if (!room || !meId) return false
  if (text(room.owner_account_id)) return text(room.owner_account_id) === meId
  return Number(detail?.members.find((m) => text(m.account_id) === meId)?.role) === 1
}

// useRoomDetailCache: the members and agents of each room opened, keyed by
// room id; a load also brings the room's names, avatar, owner and member
// count into the open room and its entry of the room list. A failed load
// changes nothing.
function useRoomDetailCache() {
  const roomDetailMap = ref<Record<string, RoomDetailEntry>>({})
  const meId = (): string => text(store.me?.id)
  const activeRoomDetail = computed<RoomDetailEntry | null>(() => {
    const id = text(store.activeRoom?.id)
    return id ? roomDetailMap.value[id] ?? null : null
  })
  const roomHumanMembers = computed(() => activeRoomDetail.value?.members ?? [])
  const myMemberInRoom = computed(() => roomHumanMembers.value.find((m) => text(m.account_id) === meId()) ?? null)

  async function cacheRoomDetail(roomId: string): Promise<void> {
    if (!roomId) return
    try {
      const d = await getRoomDetail(roomId)
      if (!d) return
      roomDetailMap.value = {
        ...roomDetailMap.value,
        [roomId]: { members: Array.isArray(d.members) ? d.members : [], agents: Array.isArray(d.agents) ? d.agents : [] },
      }
      const active = store.activeRoom
      if (active && text(active.id) === roomId) {
        for (const k of ['peer_name', 'peer_avatar', 'title', 'avatar', 'owner_account_id'] as const) if (text(d[k])) active[k] = d[k] as string
        if ('peer_remark' in d) active.peer_remark = d.peer_remark
        if (d.member_count !== null && d.member_count !== undefined) active.member_count = d.member_count
      }
      const listed = store.rooms.find((r) => text(r.id) === roomId)
      if (listed && listed !== active) {
        for (const k of ['title', 'avatar', 'owner_account_id'] as const) if (text(d[k])) listed[k] = d[k] as string
        if (d.member_count !== null && d.member_count !== undefined) listed.member_count = d.member_count
      } else if (listed) {
        if (text(d.owner_account_id)) listed.owner_account_id = d.owner_account_id
      }
    } catch {
      // a failed load changes nothing
    }
  }

  const refreshActiveRoomDetail = (): Promise<void> => cacheRoomDetail(text(store.activeRoom?.id))

  return {
    roomDetailMap,
    activeRoomDetail,
    isRoomOwner: computed(() => isRoomOwnerOf(store.activeRoom, meId(), activeRoomDetail.value)),
    roomHumanMembers,
    roomAgentsList: computed(() => activeRoomDetail.value?.agents ?? []),
    myMemberInRoom,
    isGroupRoom: computed(() => Number(store.activeRoom?.type) === 1),
    isDmRoom: computed(() => Number(store.activeRoom?.type) === 0),
    cacheRoomDetail,
    refreshActiveRoomDetail,
  }
}

type DetailCache = ReturnType<typeof useRoomDetailCache>

// useRoomSettings: the drawer's editors of the room's title, the own
// nickname and the room's avatar (a file or a URL). One such action runs at
// a time (`drawerBusy`); each success reloads the detail and shows a toast,
// a failure shows its text unless it signs the user out.
function useRoomSettings(opts: RoomDetailControllerOptions, cache: DetailCache, fail: (e: unknown, fallback: string) => void) {
  const { refreshActiveRoomDetail, myMemberInRoom } = cache
  const editTitleOn = ref(false)
  const editTitleVal = ref('')
  const editNickOn = ref(false)
  const editNickVal = ref('')
  const drawerBusy = ref(false)
  const avatarUrlDlg = ref(false)
  const avatarUrlVal = ref('')

  /** Runs a drawer action with the busy flag set; answers whether it succeeded. */
  async function drawerAction(run: () => Promise<void>, fallback: string): Promise<boolean> {
    if (drawerBusy.value) return false
    drawerBusy.value = true
    try {
      await run()
      return true
    } catch (e) {
      fail(e, fallback)
      return false
    } finally {
      drawerBusy.value = false
    }
  }

  function setTitleEverywhere(roomId: string, title: string): void {
    if (store.activeRoom && text(store.activeRoom.id) === roomId) store.activeRoom.title = title
    const listed = store.rooms.find((r) => text(r.id) === roomId)
    if (listed) listed.title = title
  }

  function beginEditTitle(): void {
    editTitleVal.value = text(store.activeRoom?.title)
    editTitleOn.value = true
  }

  async function saveRoomTitle(): Promise<void> {
    const room = store.activeRoom
    if (!room) return
    const value = editTitleVal.value.trim()
    if (!value) return opts.showToast('群名不能为空')
    const roomId = text(room.id)
    await drawerAction(async () => {
      const r = await setRoomTitle(roomId, value)
      setTitleEverywhere(roomId, text(r?.title).trim() || value)
      editTitleOn.value = false
      await refreshActiveRoomDetail()
      opts.showToast('群名已更新')
    }, '改名失败')
  }

  function beginEditNick(): void {
    const mine = myMemberInRoom.value
    editNickVal.value = text(mine?.nickname) || text(mine?.name)
    editNickOn.value = true
  }

  async function saveRoomNickname(): Promise<void> {
    const room = store.activeRoom
    if (!room) return
    const value = editNickVal.value.trim()
    await drawerAction(async () => {
      const r = await setMyRoomNickname(text(room.id), value)
      const saved = r && typeof r.nickname === 'string' ? r.nickname.trim() : value
      const mine = myMemberInRoom.value
      if (mine) mine.nickname = saved
      editNickOn.value = false
      await refreshActiveRoomDetail()
      opts.showToast('昵称已更新')
    }, '保存失败')
  }

  async function onRoomAvatarFile(ev: Event): Promise<void> {
    const input = ev.target as HTMLInputElement | null
    const file = input?.files?.[0]
    if (input) input.value = ''
    const room = store.activeRoom
    if (!file || !room) return
    await drawerAction(async () => {
      const up = await uploadRoomImage(file)
      await setRoomAvatar(text(room.id), text(up?.image_url))
      await refreshActiveRoomDetail()
      opts.showToast('头像已更新')
    }, '上传失败')
  }

  async function saveRoomAvatarUrl(): Promise<void> {
    const room = store.activeRoom
    const url = avatarUrlVal.value.trim()
    if (!room) return
    if (!url) return opts.showToast('请输入图片 URL')
    await drawerAction(async () => {
      await setRoomAvatar(text(room.id), url)
      avatarUrlDlg.value = false
      avatarUrlVal.value = ''
      await refreshActiveRoomDetail()
      opts.showToast('头像已更新')
    }, '设置失败')
  }

  return {
    editTitleOn,
    editTitleVal,
    editNickOn,
    editNickVal,
    drawerBusy,
    avatarUrlDlg,
    avatarUrlVal,
    beginEditTitle,
    saveRoomTitle,
    beginEditNick,
    saveRoomNickname,
    onRoomAvatarFile,
    saveRoomAvatarUrl,
  }
}

// useRoomMembership: removing members and agents (after a confirmation),
// an agent's auto-reply, inviting contacts who are not members yet, and
// leaving the room (which closes the drawer and reloads the room list).
function useRoomMembership(
  opts: RoomDetailControllerOptions,
  cache: DetailCache,
  parts: { detailOpen: Ref<boolean>; confirmFn: (t: string) => boolean; fail: (e: unknown, fallback: string) => void },
) {
  const { refreshActiveRoomDetail, roomHumanMembers } = cache
  const { detailOpen, confirmFn, fail } = parts
  const inviteOpen = ref(false)
  const inviteBusy = ref(false)
  const inviteCandidates = computed(() => {
    const members = new Set(roomHumanMembers.value.map((m) => text(m.account_id)))
    return opts.getSideContacts().filter((c) => text(c.account_id) && !members.has(text(c.account_id)))
  })

  const isMemberOwner = (m: RoomMemberItem): boolean =>
    Number(m.role) === 1 || (text(m.account_id) !== '' && text(m.account_id) === text(store.activeRoom?.owner_account_id))

  async function simpleAction(run: () => Promise<unknown>, done: string, fallback: string): Promise<void> {
    try {
      await run()
      await refreshActiveRoomDetail()
      opts.showToast(done)
    } catch (e) {
      fail(e, fallback)
    }
  }

  async function doRemoveMember(m: RoomMemberItem): Promise<void> {
    const room = store.activeRoom
    const accountId = text(m.account_id)
    if (!room || !accountId) return
    if (!confirmFn(`确定将「${memberDisplayName(m)}」移出本群？`)) return
    await simpleAction(() => removeRoomMember(text(room.id), accountId), '已移出', '移出失败')
  }

  async function doToggleAgentAutoReply(a: RoomAgentItem): Promise<void> {
    const room = store.activeRoom
    if (!room) return
    const enabled = Number(a.auto_reply) !== 1
    await simpleAction(
      () => setRoomAgentAutoReply(text(room.id), text(a.agent_id), enabled),
      enabled ? '已设为自动回复' : '已设为仅 @',
      '设置失败',
    )
  }

  async function doRemoveRoomAgent(a: RoomAgentItem): Promise<void> {
    const room = store.activeRoom
    if (!room) return
    if (!confirmFn(`确定将「${text(a.agent_name) || '智能体'}」移出本群？`)) return
    await simpleAction(() => removeRoomAgent(text(room.id), text(a.agent_id)), '已移除智能体', '移除失败')
  }

  function openInvitePanel(): void {
    inviteOpen.value = true
    void opts.loadSideContacts()
  }

  async function submitInvite(accountIds: string[]): Promise<void> {
    const room = store.activeRoom
    if (!room || !accountIds.length || inviteBusy.value) return
    inviteBusy.value = true
    let ok = 0
    try {
      for (const id of accountIds) {
        try {
          await addRoomMember(text(room.id), id)
          ok += 1
        } catch (e) {
          if (opts.handleUnauthorized(e)) return
        }
      }
      inviteOpen.value = false
      await refreshActiveRoomDetail()
      opts.showToast(ok ? `已邀请 ${ok} 人` : '邀请失败')
    } finally {
      inviteBusy.value = false
    }
  }

  async function doLeaveRoom(): Promise<void> {
    const room = store.activeRoom
    if (!room) return
    if (!confirmFn(`确定退出「${roomChatTitle(room)}」？`)) return
    try {
      await leaveRoom(text(room.id))
      for (const r of store.rooms) if (text(r.id) === text(room.id) && Number(r.unread_count) > 0) r.unread_count = 0
      detailOpen.value = false
      opts.onLeft()
      storeOps.leaveRoomSelection()
      await opts.loadRooms()
      opts.showToast('已退出群聊')
    } catch (e) {
      fail(e, '退出失败')
    }
  }

  return {
    inviteOpen,
    inviteBusy,
    inviteCandidates,
    isMemberOwner,
    doToggleAgentAutoReply,
    doRemoveRoomAgent,
    doRemoveMember,
    openInvitePanel,
    submitInvite,
    doLeaveRoom,
  }
}

export function createRoomDetailController(opts: RoomDetailControllerOptions) {
  const confirmFn = opts.confirm ?? ((t: string) => window.confirm(t))
  const detailOpen = ref(false)
  const fail = (e: unknown, fallback: string): void => {
    if (!opts.handleUnauthorized(e)) opts.showToast(failureText(e, fallback))
  }
  const cache = useRoomDetailCache()
  const settings = useRoomSettings(opts, cache, fail)
  const membership = useRoomMembership(opts, cache, { detailOpen, confirmFn, fail })

  function closeEditors(): void {
    settings.editTitleOn.value = false
    settings.editNickOn.value = false
    membership.inviteOpen.value = false
  }

  function openDetail(): void {
    closeEditors()
    detailOpen.value = true
    void cache.refreshActiveRoomDetail()
    if (cache.isGroupRoom.value) void opts.loadSideContacts()
  }

  function closeDetail(): void {
    detailOpen.value = false
  }

  function resetDrawerFlags(): void {
    closeEditors()
    settings.avatarUrlDlg.value = false
    detailOpen.value = false
  }

  return reactive({
    detailOpen,
    ...cache,
    ...settings,
    ...membership,
    openDetail,
    closeDetail,
    resetDrawerFlags,
    memberDisplayName,
    roomChatTitle,
  })
}

export type RoomDetailController = ReturnType<typeof createRoomDetailController>

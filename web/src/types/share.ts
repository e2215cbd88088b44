// Share links of an agent, and what the shared-agent page reads.

export interface ShareRecord {
  id: string | number
  share_url?: string
  status?: number
  access_num?: number
  accessed_num?: number
  shared_info?: string
  has_password?: boolean
}

export interface CreateShareBody {
  access_pwd?: string
  access_num: 0
  shared_info: string
}

/** The share's public description. */
export interface ShareLanding {
  share_id?: string
  agent_name?: string
  agent_avatar?: string
  agent_status?: number
  shared_info?: string
  need_password?: boolean
  pay_url?: string
  expired?: boolean
  expire_reason?: string
}

export interface ShareAccess {
  access_token?: string
}

export interface ShareConversation {
  id?: string | number
  agent_id?: string | number
  thread_id?: string
}

export interface ShareFile {
  name: string
  url: string
  media_kind: 'image' | 'file'
  is_image: boolean
}

export interface ShareMessageItem {
  id: string
  role: 'user' | 'assistant'
  content: string
  files: ShareFile[]
  streaming: boolean
  failed: boolean
  fromHistory: boolean
}

export type SharePhase = 'loading' | 'expired' | 'need_login' | 'need_password' | 'ready'

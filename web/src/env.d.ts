/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BV_API_BASE?: string
  readonly VITE_BV_ADMIN_EMAIL?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

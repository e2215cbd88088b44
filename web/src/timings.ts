// Every timing constant of the front end, in one place. Tests that need other
// values use fake timers rather than changing these.
export const Timings = Object.freeze({
  apiTimeoutMs: 30_000, // a service request is aborted after this
  uploadTimeoutMs: 30_000,
  slowRequestMs: 3_000, // successes slower than this are logged as warnings
  logFlushMs: 200, // PageLogger batches lines for this long...
  logFlushLines: 20, // ...or until this many are queued
  badgePollMs: 30_000, // badge polling outside the desktop shell
  refreshThrottleMs: 5_000, // at most one call per refresh hook in this time
  frameSummaryMs: 60_000, // frame statistics are logged at most this often
  toastMs: 1_800, // the global toast
  adminToastMs: 1_600, // the administrator contact page's own toast
  delayedFlagMs: 300, // skeletons show only for loads longer than this
  avatarCacheMs: 3_000, // the host's avatar cache is given this long
  scrollLateMs: 80, // a second scroll to the end, for late content
  codeCountdownSecs: 60, // verification-code resend countdown
  codeCountdownTickMs: 1_000,
})

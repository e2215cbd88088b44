// The frame every answer of the service comes in, and the list answers.

/** The service's answer: code "success" carries data; any other code is a failure. */
export interface Envelope<T = unknown> {
  code?: string
  message?: string
  data?: T
}

/** A list answer: the records under data.list, and whether older ones exist. */
export interface ListAnswer<T> {
  list?: T[]
  has_more?: boolean
}

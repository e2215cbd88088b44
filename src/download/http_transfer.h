// The network side of one attachment download: the size probe (HEAD) and
// the resumable transfer of a URL into a part file. Knows nothing of the
// store or the page; it reports through its result and its hooks.
//
// Thread rules: every function runs on the caller's thread and blocks. The
// cancel flag may be set from any thread; the transfer reads it before each
// request, while it waits for an answer and before writing each chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace bv::http {
class Client;
}

namespace bv::download {

inline constexpr const char* kHttpTarget = "brivane_windows::download::http";

struct HttpTimings {
  // Longest wait of the size probe, from sending to the response headers.
  Millis head_timeout{3'000};
  // Back-off before the 2nd, 3rd and 4th request: 1, 2 and 4 units.
  Millis backoff_unit{1'000};
};

struct DownloadOutcome {
  enum class Kind { Completed, TooLarge, NotFound, Forbidden, RetriesExhausted, Cancelled };
  Kind kind = Kind::Completed;
  std::optional<std::string> etag;  // Completed: the file's validator
  uint64_t bytes = 0;               // Completed: the part file's length; TooLarge: the size
  uint16_t status = 0;              // RetriesExhausted: last status, 0 without a response
  std::string reason;               // RetriesExhausted: why the last request failed
};

struct TransferHooks {
  // After each written chunk: bytes in the part file, expected total (0 when
  // unknown).
  std::function<void(uint64_t done, uint64_t total)> progress;
  // A 200 answer started a new part file: the version it holds (entity tag,
  // else Last-Modified; none when the answer named neither) and the whole
  // file's size as now known. Lets the caller keep what a later resume must
  // match.
  std::function<void(const std::optional<std::string>& validator, std::optional<uint64_t> size)> new_file;
  // The back-off wait; a plain sleep when empty.
  std::function<void(Millis)> sleep;
};

struct Probe {
  uint64_t length = 0;
  std::optional<std::string> etag;  // the validator: ETag, else Last-Modified
};

// HEAD `url`: the Content-Length and validator of any answer, whatever its
// status. Nothing without a readable Content-Length, on a time-out or on an
// error (each logged). Only http:// and https:// URLs are probed.
std::optional<Probe> head_content_length(const http::Client& client, const std::string& url, Millis timeout);

// What one transfer fetches and where it writes.
struct TransferOptions {
  std::string url;
  std::filesystem::path part;
  // The version the part file holds (its entity tag, else its Last-Modified
  // date; empty means none), named by If-Range when resuming.
  std::optional<std::string> etag;
  // Bounds the bytes of the file, resumed bytes included.
  uint64_t cap = UINT64_MAX;
  // The size the store knows (negative means unknown).
  std::optional<int64_t> expected;
  HttpTimings timings;
};

// Downloads `options.url` into `options.part`, resuming from the part file's
// length with Range (and If-Range with the etag). At most four requests; 5xx
// answers and failed requests are retried after the back-off.
// No file joins bytes of two versions: a 206 is appended only when its
// Content-Range starts at the part's length and names the known size, and
// its validator is the part's. Any other 206, and a 416 that does not say
// the part is already the whole file, drops the part file and asks for the
// file whole, once. A 200 with another validator (or longer than the known
// size) is a new version: its length and validator replace the known ones.
// Completed only when the part file holds exactly the known size (when one
// is known, from `expected` or from an earlier answer of this transfer) and
// the answer's own length: a body that ends short, however it ends, is a
// failed request whose bytes stay for the next try to resume. The progress
// total never falls below a known size.
// Errors: "mkdir {folder}", "open append {part}", "create {part}",
// "write part", "unexpected http status {code reason}", and "redirect not
// followed: ..." for a redirect loop or a redirect to a refused scheme or a
// malformed address, which no retry can mend ("url not fetched: ..." for a
// malformed address of the row itself).
Result<DownloadOutcome> download_resumable(const http::Client& client, const TransferOptions& options,
                                           const std::atomic<bool>& cancel, const TransferHooks& hooks);

// The size of the file at `p` in bytes; 0 when it is missing or unreadable.
uint64_t file_length(const std::filesystem::path& p);
// 2^min(attempt - 1, 3) units; attempt 0 counts as 1.
Millis backoff_delay(uint32_t attempt, Millis unit);
// A header value made only of visible ASCII, spaces and tabs.
bool header_readable(std::string_view value);
// Decimal unsigned 64-bit with an optional leading "+".
std::optional<uint64_t> parse_content_length(std::string_view value);
// True when `url` holds a byte below 0x20 or 0x7F: such a URL would be
// fetched cut short or altered, so it is never fetched.
bool has_control_char(std::string_view url);
// True for URLs that start with http:// or https:// (any letter case when
// `any_case`). Nothing else is fetched; no scheme is ever guessed.
bool is_http_url(std::string_view url, bool any_case);

}  // namespace bv::download

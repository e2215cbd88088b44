#include "download/http_transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/http_client.h"
#include "core/http/status.h"
#include "core/log/log.h"
#include "core/text/text.h"

namespace bv::download {
namespace fs = std::filesystem;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Header values without the blanks around them (and the line end).
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The last readable value of a header (names compared in lower case).
std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->first == name) return header_readable(it->second) ? std::optional(it->second) : std::nullopt;
  return std::nullopt;
}

size_t collect_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response (redirect, 100 Continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    headers->emplace_back(text::ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return size * n;
}

std::string os_error(int err) { return std::system_category().message(err); }

// "bytes A-B/N" → A; "bytes */N" → N through `whole`.
std::optional<uint64_t> range_start(std::string_view v) {
  if (v.rfind("bytes ", 0) != 0) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return parse_content_length(v.substr(0, dash));
}
// "bytes A-B/N" → N (nothing for "*").
std::optional<uint64_t> range_total(std::string_view v) {
  if (!range_start(v)) return std::nullopt;
  auto slash = v.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_content_length(v.substr(slash + 1));
}
std::optional<uint64_t> unsatisfied_length(std::string_view v) {
  if (v.rfind("bytes */", 0) != 0) return std::nullopt;
  return parse_content_length(v.substr(8));
}

// What names an answer's version: its entity tag, else its Last-Modified
// date. Both may stand in If-Range.
std::optional<std::string> validator_of(const Headers& headers) {
  if (auto tag = header(headers, "etag"); tag && !tag->empty()) return tag;
  if (auto date = header(headers, "last-modified"); date && !date->empty()) return date;
  return std::nullopt;
}

// One GET of the transfer loop, driven by libcurl's callbacks.
struct Attempt {
  const fs::path* part = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const TransferHooks* hooks = nullptr;
  CURL* easy = nullptr;
  uint64_t start = 0;
  uint64_t cap = 0;
  // The size of the whole file and the version the part file holds, as
  // known before this answer; a 200 that starts a new version replaces
  // both.
  std::optional<uint64_t> known;
  std::optional<std::string> held;

  Headers headers;
  bool head_seen = false;
  long status = 0;
  int fd = -1;
  uint64_t done = 0;
  uint64_t total = 0;
  std::optional<std::string> validator;
  // A 200 answer started the part file afresh.
  bool started_afresh = false;
  // Where this answer's body ends in the file, by its own length, and the
  // whole file's length that it names (200: its length; 206: after the "/"
  // of Content-Range).
  std::optional<uint64_t> body_end;
  std::optional<uint64_t> whole;

  // Why the transfer stopped early, when it did.
  bool cancelled = false;
  bool too_large = false;
  bool range_mismatch = false;
  std::optional<Error> failure;

  ~Attempt() { close_file(); }
  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The status line and headers of the final answer are known. False stops
  // the transfer (its reason is in the fields above or in `status`).
  bool on_head() {
    head_seen = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 206) return false;
    validator = validator_of(headers);
    std::optional<uint64_t> length;
    if (auto cl = header(headers, "content-length")) length = parse_content_length(*cl);
    return status == 206 ? continue_part(length) : start_part(length);
  }

  // A 206 answer: appended to the part file only when it continues the
  // same version: it starts at the part's end, names the known size as the
  // whole and carries the validator the part file was started with.
  bool continue_part(std::optional<uint64_t> length) {
    auto cr = header(headers, "content-range");
    auto from = cr ? range_start(*cr) : std::nullopt;
    auto of = cr ? range_total(*cr) : std::nullopt;
    if (!from || *from != start || (known && of != known) || validator != held) {
      range_mismatch = true;
      return false;
    }
    std::error_code ec;
    fs::create_directories(part->parent_path(), ec);
    fd = ::open(part->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = Error(os_error(errno)).context("open append " + part->string());
      return false;
    }
    done = start;
    if (length) body_end = start + *length;
    whole = range_total(*cr);
    total = known ? *known : body_end.value_or(0);
    return true;
  }

  // A 200 answer: the part file starts afresh. It is a new version when its
  // validator is another or it is longer than the known size (no cut-short
  // answer is): its own length and validator then replace what was known.
  // Otherwise the known size stands and a shorter body is cut short.
  bool start_part(std::optional<uint64_t> length) {
    std::error_code ec;
    fs::create_directories(part->parent_path(), ec);
    if (ec) {
      failure = Error(ec.message()).context("mkdir " + part->parent_path().string());
      return false;
    }
    fs::remove(*part, ec);
    fd = ::open(part->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = Error(os_error(errno)).context("create " + part->string());
      return false;
    }
    done = 0;
    body_end = length;
    whole = length;
    if (validator != held || (length && known && *length > *known)) known = length;
    held = validator;
    started_afresh = true;
    total = known ? *known : body_end.value_or(0);
    if (hooks->new_file) hooks->new_file(validator, known);
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    if (!head_seen && !on_head()) return false;
    if (cancel->load()) {
      cancelled = true;  // the chunk is dropped; the part file stays
      return false;
    }
    if (chunk.empty()) return true;
    if (!write_all(chunk)) return false;
    done += chunk.size();
    if (done > cap) {
      too_large = true;
      return false;
    }
    if (hooks->progress) hooks->progress(done, total);
    return true;
  }

  bool write_all(std::string_view chunk) {
    for (size_t off = 0; off < chunk.size();) {
      ssize_t w = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = Error(os_error(errno)).context("write part");
        return false;
      }
      off += static_cast<size_t>(w);
    }
    return true;
  }
};

size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* a = static_cast<Attempt*>(user);
  return a->on_chunk(std::string_view(data, size * n)) ? size * n : 0;
}

int watch_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* a = static_cast<Attempt*>(user);
  if (a->cancel->load()) {
    a->cancelled = true;
    return 1;
  }
  return 0;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

DownloadOutcome outcome(DownloadOutcome::Kind kind, uint64_t bytes = 0) {
  DownloadOutcome o;
  o.kind = kind;
  o.bytes = bytes;
  return o;
}

using Kind = DownloadOutcome::Kind;

// The end of one try: an outcome or an error, or nothing when the next try
// follows.
using Step = std::optional<Result<DownloadOutcome>>;

// The tries of one resumable transfer and what they learn along the way.
class Transfer {
 public:
  Transfer(const http::Client& client, const TransferOptions& options, const std::atomic<bool>& cancel,
           const TransferHooks& hooks)
      : client_(client), options_(options), cancel_(cancel), hooks_(hooks) {
    if (options.etag && !options.etag->empty()) held_etag_ = options.etag;
    if (options.expected && *options.expected >= 0) known_ = static_cast<uint64_t>(*options.expected);
  }

  Result<DownloadOutcome> run() {
    for (;;) {
      if (cancel_.load()) return outcome(Kind::Cancelled);
      if (Step step = try_once()) return std::move(*step);
    }
  }

 private:
  // One GET, from the part file's length on.
  Step try_once() {
    Attempt a;
    a.part = &options_.part;
    a.cancel = &cancel_;
    a.hooks = &hooks_;
    a.start = file_length(options_.part);
    a.cap = options_.cap;
    a.known = known_;
    a.held = held_etag_;

    Easy easy;
    if (!easy.h) return Error("curl easy handle could not be created");
    a.easy = easy.h;
    char errbuf[CURL_ERROR_SIZE] = {0};
    prepare(easy, a, errbuf);

    const bool http_url = is_http_url(options_.url, true);
    CURLcode rc = CURLE_UNSUPPORTED_PROTOCOL;
    if (http_url) rc = curl_easy_perform(easy.h);
    else std::snprintf(errbuf, sizeof errbuf, "unsupported url scheme");
    if (rc == CURLE_OK && !a.head_seen) a.on_head();  // an answer without a body
    a.close_file();
    if (a.started_afresh) {
      held_etag_ = a.held;
      known_ = a.known;
    }
    if (!known_ && a.whole) known_ = a.whole;
    const std::string transport_error = errbuf[0] ? errbuf : curl_easy_strerror(rc);

    if (Step step = stopped_early(a, options_.part)) return step;
    if (a.range_mismatch) return start_over();
    // A redirect loop, or a redirect to a scheme that is never fetched or to
    // a malformed address: asking again gets the same answer.
    if (http_url && (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT)) {
      log::warn(kHttpTarget, "download request error: " + transport_error);
      return Error(transport_error).context(a.headers.empty() ? "url not fetched" : "redirect not followed");
    }
    if (rc != CURLE_OK && (!a.head_seen || a.status == 200 || a.status == 206)) return request_failed(transport_error);
    if (a.status >= 500 && a.status <= 599) return server_error(a.status);
    return answered(a);
  }

  // The GET with its Range and If-Range, the callbacks and the error buffer.
  void prepare(Easy& easy, Attempt& a, char* errbuf) const {
    client_.configure(easy.h);
    if (a.start > 0) {
      easy.headers = curl_slist_append(easy.headers, ("Range: bytes=" + std::to_string(a.start) + "-").c_str());
      if (held_etag_ && !held_etag_->empty() && http::header_value_ok(*held_etag_))
        easy.headers = curl_slist_append(easy.headers, ("If-Range: " + *held_etag_).c_str());
    }
    curl_easy_setopt(easy.h, CURLOPT_URL, options_.url.c_str());
    curl_easy_setopt(easy.h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy.h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &a.headers);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, &watch_cancel);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &a);
    curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, errbuf);
  }

  // The try stopped itself: a local failure, the cancel flag or the cap.
  static Step stopped_early(const Attempt& a, const fs::path& part) {
    if (a.failure) return *a.failure;
    if (a.cancelled) return outcome(Kind::Cancelled);
    if (!a.too_large) return std::nullopt;
    std::error_code ec;
    fs::remove(part, ec);
    return outcome(Kind::TooLarge, a.done);
  }

  // The answer does not continue the part file (another version, another
  // range, or 416 for a part that is not the whole file): the part is
  // dropped and the file asked for whole, once.
  Step start_over() {
    std::error_code ec;
    fs::remove(options_.part, ec);
    if (restarted_)
      return Error("unexpected content range").context("unexpected http status " + http::status_line(206));
    restarted_ = true;
    return std::nullopt;
  }

  // No answer, or its body was cut off: what arrived stays in the part file
  // and the next try resumes from there.
  Step request_failed(const std::string& transport_error) {
    log::warn(kHttpTarget, "download request error: " + transport_error);
    ++attempt_;
    return retry(0, "download request error: " + transport_error);
  }

  Step server_error(long status) {
    ++attempt_;
    log::warn(kHttpTarget, "download 5xx=" + http::status_line(status) + " attempt=" + std::to_string(attempt_));
    return retry(static_cast<uint16_t>(status), "http status " + http::status_line(status));
  }

  // A whole answer other than a 5xx.
  Step answered(const Attempt& a) {
    const long status = a.status;
    if (status == 404) return outcome(Kind::NotFound);
    if (status == 403) return outcome(Kind::Forbidden);
    if (status == 416 && a.start > 0) {
      if (!already_whole(a)) return start_over();
      DownloadOutcome o = outcome(Kind::Completed, a.start);
      o.etag = held_etag_;
      return o;
    }
    if (status != 200 && status != 206) {
      log::warn(kHttpTarget, "download unexpected status=" + http::status_line(status));
      return Error("unexpected http status " + http::status_line(status));
    }
    // The body ended without a transport error; it is whole only when it
    // reached both its own length and the known size.
    const std::optional<uint64_t> want = known_ ? known_ : a.body_end;
    if ((a.body_end && a.done != *a.body_end) || (want && a.done != *want)) {
      const std::string reason =
          "download incomplete: " + std::to_string(a.done) + " of " + std::to_string(want.value_or(a.done)) + " bytes";
      log::warn(kHttpTarget, reason);
      ++attempt_;
      return retry(static_cast<uint16_t>(status), reason);
    }
    DownloadOutcome o = outcome(Kind::Completed, a.done);
    o.etag = held_etag_;
    return o;
  }

  // A 416 with "bytes */N", N the part file's length, from the same version
  // (when it names one): the file was already whole.
  bool already_whole(const Attempt& a) const {
    auto cr = header(a.headers, "content-range");
    auto whole = cr ? unsatisfied_length(*cr) : std::nullopt;
    auto version = validator_of(a.headers);
    return whole && *whole == a.start && (!known_ || *known_ == a.start) && (!version || version == held_etag_);
  }

  // A failed try: wait and go on, or give up after the fourth.
  Step retry(uint16_t status, std::string reason) {
    if (attempt_ > 3) {
      DownloadOutcome o = outcome(Kind::RetriesExhausted);
      o.status = status;
      o.reason = std::move(reason);
      return o;
    }
    const Millis wait = backoff_delay(attempt_, options_.timings.backoff_unit);
    if (hooks_.sleep) hooks_.sleep(wait);
    else std::this_thread::sleep_for(wait);
    return std::nullopt;
  }

  const http::Client& client_;
  const TransferOptions& options_;
  const std::atomic<bool>& cancel_;
  const TransferHooks& hooks_;
  uint32_t attempt_ = 0;
  bool restarted_ = false;
  // The version the part file holds (entity tag, else Last-Modified): a new
  // file started by a 200 answer takes that answer's.
  std::optional<std::string> held_etag_;
  // The whole file's size: the store's, else the first an answer names. No
  // later answer makes it smaller.
  std::optional<uint64_t> known_;
};

}  // namespace

uint64_t file_length(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

Millis backoff_delay(uint32_t attempt, Millis unit) {
  const uint32_t a = attempt == 0 ? 1 : attempt;
  return unit * (1u << std::min<uint32_t>(a - 1, 3));
}

bool header_readable(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

std::optional<uint64_t> parse_content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

bool has_control_char(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

bool is_http_url(std::string_view url, bool any_case) {
  std::string head(url.substr(0, 8));
  if (any_case) head = text::ascii_lower(head);
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::optional<Probe> head_content_length(const http::Client& client, const std::string& url, Millis timeout) {
  if (!is_http_url(url, false) || has_control_char(url)) return std::nullopt;
  Easy easy;
  if (!easy.h) return std::nullopt;
  client.configure(easy.h);
  Headers headers;
  curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &headers);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(easy.h);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    log::warn(kHttpTarget, "HEAD timeout (3s) url truncated");
    return std::nullopt;
  }
  if (rc != CURLE_OK) {
    log::warn(kHttpTarget, std::string("HEAD failed: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    return std::nullopt;
  }
  auto cl = header(headers, "content-length");
  auto length = cl ? parse_content_length(*cl) : std::nullopt;
  if (!length) return std::nullopt;
  return Probe{*length, validator_of(headers)};
}

Result<DownloadOutcome> download_resumable(const http::Client& client, const TransferOptions& options,
                                           const std::atomic<bool>& cancel, const TransferHooks& hooks) {
  if (options.expected && *options.expected >= 0 && static_cast<uint64_t>(*options.expected) > options.cap)
    return outcome(Kind::TooLarge, static_cast<uint64_t>(*options.expected));
  if (has_control_char(options.url)) return Error("url contains a control character");
  return Transfer(client, options, cancel, hooks).run();
}

}  // namespace bv::download

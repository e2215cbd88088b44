/*
 * Performs one blocking GET with libcurl and enforces the limits from inside its callbacks. A
 * Transfer on the stack of fetch is shared by them: the header callback collects the length, the
 * write callback announces the head once and then passes on body pieces, and the progress callback
 * watches the clock. A callback that ends the request records why in the Transfer, and fetch reads
 * that record before curl's own result code.
 */
#include "updater/fetch.h"

#include <curl/curl.h>

#include <charconv>

#include "core/http/status.h"

namespace bv::updater {
namespace {

struct Transfer {
  const FetchLimits* limits = nullptr;
  const Clock* clock = nullptr;
  const FetchHeadSink* on_head = nullptr;
  const FetchBodySink* on_body = nullptr;
  CURL* easy = nullptr;
  FetchHead head;
  bool head_sent = false;
  bool stop_quietly = false;  // the head sink declined the body
  uint64_t received = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_data;
  std::optional<std::string> failure;
};

// The whole value must be one decimal number: "42\r\n" gives 42, while "-1", "4, 4", an empty
// value or one beyond 64 bits gives nothing.
std::optional<uint64_t> parse_length(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Header lines count as data for the stall time-out, just as body pieces do.
  t->last_data = t->clock->steady_now();
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // Without the reset, the length of a redirect's answer would be held against the body of the
    // final one.
    t->head.content_length.reset();  // a new response (redirect, 100 Continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") t->head.content_length = parse_length(line.substr(colon + 1));
  }
  return size * n;
}

// Hands the head over once; false when the body is not wanted or too large.
bool deliver_head(Transfer* t) {
  // Later calls repeat the sink's decision without calling it again.
  if (t->head_sent) return !t->stop_quietly;
  t->head_sent = true;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->head.status);
  // Only a 2xx answer is refused for its announced length; error answers still reach the head
  // sink, and their bodies are capped as they arrive.
  if (t->head.status >= 200 && t->head.status < 300 && t->head.content_length &&
      *t->head.content_length > t->limits->max_body) {
    t->failure = "response of " + std::to_string(*t->head.content_length) + " bytes exceeds the limit of " +
                 std::to_string(t->limits->max_body) + " bytes";
    return false;
  }
  if (t->on_head && *t->on_head && !(*t->on_head)(t->head)) {
    t->stop_quietly = true;
    return false;
  }
  return true;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_data = t->clock->steady_now();
  // Returning a count other than the one offered makes curl abort the transfer with a write error.
  if (!deliver_head(t)) return 0;
  const size_t len = size * n;
  // Counted before the piece is handed on, so the body sink gets at most max_body bytes; a piece
  // that crosses a limit is dropped whole.
  t->received += len;
  if (t->received > t->limits->max_body) {
    t->failure = "response exceeds the limit of " + std::to_string(t->limits->max_body) + " bytes";
    return 0;
  }
  if (t->head.content_length && t->received > *t->head.content_length) {
    t->failure = "response longer than its Content-Length of " + std::to_string(*t->head.content_length) + " bytes";
    return 0;
  }
  if (t->on_body && *t->on_body) (*t->on_body)(std::string_view(data, len), t->head);
  return len;
}

// Rounds down: 1500 ms reads as "1".
std::string seconds_text(Millis d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// curl calls this regularly even while nothing arrives, which is what lets a silent server be
// noticed. A non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = t->clock->steady_now();
  const FetchLimits& l = *t->limits;
  // last_data starts at the time of the request, so waiting for the first header line counts as a
  // stall too.
  if (now - t->last_data >= l.stall_timeout) {
    t->failure = "timeout: no data received for " + seconds_text(l.stall_timeout) + " s";
    return 1;
  }
  const auto elapsed = std::chrono::duration_cast<Millis>(now - t->started);
  if (l.deadline.count() > 0 && elapsed >= l.deadline) {
    t->failure = "timeout: no complete answer within " + seconds_text(l.deadline) + " s";
    return 1;
  }
  // received / elapsed < min_rate, without dividing.
  if (l.min_rate > 0 && elapsed >= l.min_rate_after && elapsed.count() > 0 &&
      static_cast<long double>(t->received) * 1000 < static_cast<long double>(l.min_rate) * elapsed.count()) {
    // With a least rate of 1000 and 30000 ms elapsed, fewer than 30000 bytes received ends the
    // request.
    t->failure = "timeout: less than " + std::to_string(l.min_rate) + " bytes/s received on average";
    return 1;
  }
  return 0;
}

}  // namespace

Result<FetchHead> fetch(const FetchRequest& request, const FetchLimits& limits, const Clock& clock,
                        const FetchHeadSink& on_head, const FetchBodySink& on_body) {
  http::ClientOptions options;
  options.connect_timeout = limits.connect_timeout;
  options.user_agent = request.user_agent;
  auto client = http::Client::create(options);
  if (!client.ok()) return std::move(client).error();
  CURL* easy = curl_easy_init();
  if (!easy) return Error("curl easy handle could not be created");
  (*client)->configure(easy);

  // The callbacks keep plain pointers to this object and to the caller's arguments; that holds
  // because they run inside curl_easy_perform, which returns before any of them goes away.
  Transfer t;
  t.limits = &limits;
  t.clock = &clock;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.easy = easy;
  t.started = clock.steady_now();
  t.last_data = t.started;

  // curl does not copy the header list, so it is freed only after the transfer.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Accept: " + request.accept).c_str());
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(easy);
  // With no body the write callback may not have run, so the head is delivered here; if it already
  // was, this call does nothing.
  if (rc == CURLE_OK) deliver_head(&t);  // bodiless answers
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);

  // The order matters: a stop by a callback also makes curl report an error, so the recorded
  // reason comes first, then the declined body, which is a success, and only then curl's own code.
  if (t.failure) return Error(*t.failure);
  if (t.stop_quietly) return t.head;
  // The buffer starts out empty and curl may leave it so; the generic text for the code then
  // stands in.
  if (rc != CURLE_OK) return Error(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  return t.head;
}

std::string status_text(long status) {
  const std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

}  // namespace bv::updater

/*
 * Runs one streamed GET at a time on a curl multi handle that outlives the single requests. open()
 * prepares an easy handle whose callbacks point back at this object; poll() waits and drives it,
 * and while it does so curl calls on_header and on_write, which pass the status and the body on. A
 * callback that answers false makes curl abort, and poll() then reports the transfer as dropped
 * and closes it.
 */
#include "core/sse/sse_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>

namespace bv::sse {

SseTransfer::SseTransfer(std::shared_ptr<http::Client> http) : http_(std::move(http)) { multi_ = curl_multi_init(); }

// The easy handle has to leave the multi handle before the latter is cleaned up, hence close()
// first.
SseTransfer::~SseTransfer() {
  close();
  if (multi_) curl_multi_cleanup(multi_);
}

void SseTransfer::wakeup() {
  if (multi_) curl_multi_wakeup(multi_);
}

Status SseTransfer::open(const std::string& url, const http::Headers& headers, Callbacks callbacks) {
  close();
  if (!multi_) return Error("curl multi handle could not be created");
  // Checked before anything is allocated, so this return has nothing to free. A line break in a
  // value would otherwise start a header of its own.
  for (const auto& [name, value] : headers)
    if (!http::header_value_ok(name) || !http::header_value_ok(value)) return Error("invalid header value for " + name);
  CURL* easy = curl_easy_init();
  if (!easy) return Error("curl easy handle could not be created");
  http_->configure(easy);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  headers_ = list;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &SseTransfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &SseTransfer::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // Reads of up to 256 KiB: a burst of large frames is taken in a few
  // callbacks rather than one per 16 KiB (a read returns what has arrived,
  // so small frames are not held back).
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  // A stream connection is never reused by another request.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  errbuf_[0] = 0;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf_);
  callbacks_ = std::move(callbacks);
  // Reset here and not in close(), so status() and head_seen() still describe a transfer that
  // poll() has just closed.
  head_seen_ = false;
  dropped_ = false;
  status_ = 0;
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
    headers_ = nullptr;
    return Error("curl multi could not take the request");
  }
  easy_ = easy;
  return {};
}

void SseTransfer::close() {
  if (easy_) {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  if (headers_) {
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
    headers_ = nullptr;
  }
  callbacks_ = {};
}

size_t SseTransfer::on_header(char* data, size_t size, size_t n, void* user) {
  auto* self = static_cast<SseTransfer*>(user);
  std::string_view line(data, size * n);
  // curl passes header lines singly, and a blank one ends a header block. An interim block such as
  // 100 is passed over by the status test; the 200 that follows reaches on_head, once.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !self->head_seen_) {
      self->head_seen_ = true;
      self->status_ = status;
      if (self->callbacks_.on_head && !self->callbacks_.on_head(status)) {
        self->dropped_ = true;
        return 0;
      }
    }
  }
  return size * n;
}

size_t SseTransfer::on_write(char* data, size_t size, size_t n, void* user) {
  auto* self = static_cast<SseTransfer*>(user);
  if (self->callbacks_.on_body && !self->callbacks_.on_body(std::string_view(data, size * n))) {
    // Returning less than was offered makes curl fail the transfer; the flag lets poll() tell this
    // from a network error.
    self->dropped_ = true;
    return 0;
  }
  return size * n;
}

std::optional<SseTransfer::Finished> SseTransfer::poll(Millis limit) {
  if (!multi_) return std::nullopt;
  int ms = static_cast<int>(std::clamp<int64_t>(limit.count(), 0, INT_MAX));
  // Also waits when no transfer is open, which makes it an interruptible sleep for the owning
  // thread.
  curl_multi_poll(multi_, nullptr, 0, ms, nullptr);
  if (!easy_) return std::nullopt;
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_) continue;
    Finished f;
    CURLcode rc = msg->data.result;
    f.dropped = dropped_;
    f.ok = rc == CURLE_OK && !dropped_;
    if (!f.ok && !f.dropped) f.error = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
    if (!head_seen_ && rc == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
      status_ = status;
      head_seen_ = status >= 200;
    }
    // Removing the easy handle invalidates `msg` too, so everything needed from both is copied out
    // before this.
    close();
    return f;
  }
  return std::nullopt;
}

}  // namespace bv::sse

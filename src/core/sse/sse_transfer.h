// One streamed GET driven on the caller's thread through a libcurl multi
// handle, so the same thread can wait for network data and for wake-ups from
// other threads (curl_multi_poll / curl_multi_wakeup) at once.
//
// Threads: every method except wakeup() belongs to the owning thread;
// wakeup() is safe from any thread while the object lives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/http/http_client.h"

typedef void CURLM;

namespace bv::sse {

class SseTransfer {
 public:
  struct Callbacks {
    // The final response's status, once its headers are complete. Return
    // false to drop the transfer.
    std::function<bool(long status)> on_head;
    // One piece of the body. Return false to drop the transfer.
    std::function<bool(std::string_view piece)> on_body;
  };
  struct Finished {
    bool ok = false;       // the body ended normally
    bool dropped = false;  // a callback asked to stop
    std::string error;     // the client's error text when neither
  };

  explicit SseTransfer(std::shared_ptr<http::Client> http);
  ~SseTransfer();
  SseTransfer(const SseTransfer&) = delete;
  SseTransfer& operator=(const SseTransfer&) = delete;

  // Wakes a poll() in progress (or the next one). [any thread]
  void wakeup();

  // Starts a GET of `url` with `headers`, replacing any transfer in progress.
  Status open(const std::string& url, const http::Headers& headers, Callbacks callbacks);
  // Drops the transfer in progress, if any (the connection is closed).
  void close();
  bool active() const { return easy_ != nullptr; }
  bool head_seen() const { return head_seen_; }
  long status() const { return status_; }

  // Waits at most `limit` for network activity or a wake-up, then drives the
  // transfer. Returns how it ended when it ended during this call.
  std::optional<Finished> poll(Millis limit);

 private:
  static size_t on_header(char* data, size_t size, size_t n, void* user);
  static size_t on_write(char* data, size_t size, size_t n, void* user);

  std::shared_ptr<http::Client> http_;
  CURLM* multi_ = nullptr;
  void* easy_ = nullptr;
  void* headers_ = nullptr;  // curl_slist*
  Callbacks callbacks_;
  bool head_seen_ = false;
  bool dropped_ = false;
  long status_ = 0;
  char errbuf_[256] = {0};
};

}  // namespace bv::sse

// Recording stand-ins for the stream's collaborators, and a log capture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/events.h"
#include "core/log/log.h"
#include "core/sse/frame_text.h"
#include "core/sse/stream_records.h"

namespace bv::test {

struct Emitted {
  std::string event;
  std::string payload;
  int64_t at_ms = 0;  // wall clock when emitted
};

// Every form an event-stream line can end with, and an empty line after a
// block, as both streams must read them: a stream of one frame per form,
// each block two "data:" lines, opened by one byte-order mark (dropped by
// the format's rule) when `bom` is set. Frame i has the type "t<i>"; its
// JSON payload is frame_payload(i).
struct LineEndStream {
  std::string bytes;
  std::vector<std::string> payloads;
};
inline LineEndStream line_end_stream(bool bom) {
  // The line end of the last data line, then the empty line.
  static const char* const kBlockEnds[] = {"\n\n", "\r\n\r\n", "\r\r", "\n\r\n", "\r\n\n", "\r\n\r", "\n\r", "\r\r\n"};
  LineEndStream s;
  if (bom) s.bytes = "\xEF\xBB\xBF";
  for (size_t i = 0; i < std::size(kBlockEnds); ++i) {
    const std::string end = kBlockEnds[i];
    const std::string first_end = end.compare(0, 2, "\r\n") == 0 ? "\r\n" : end.substr(0, 1);
    const std::string type = "t" + std::to_string(i);
    s.bytes += "data: {\"type\":" + first_end + "data:\"" + type + "\"}" + end;
    s.payloads.push_back("{\"type\":\"" + type + "\"}");
  }
  return s;
}

// Sends `s` as a stream's body: the byte-order mark cut off from the rest,
// then the rest in three pieces, a pause between sends so each is a read
// of its own. `send` and `pause` are the server connection's.
template <typename Send, typename Pause>
void send_line_end_stream_in_pieces(const LineEndStream& s, Send&& send, Pause&& pause) {
  const std::string& b = s.bytes;
  const size_t third = (b.size() - 2) / 3;
  for (const auto& piece : {b.substr(0, 2), b.substr(2, third), b.substr(2 + third, third), b.substr(2 + 2 * third)}) {
    send(piece);
    pause();
  }
}

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back({std::string(event), std::move(payload_json), system_clock()->now_ms()});
      if (order_) order_->push_back("event:" + std::string(event));
    }
    cv_.notify_all();
  }
  std::vector<Emitted> all() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> payloads(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
  // Waits until `pred` holds for the recorded events.
  bool wait(const std::function<bool(const std::vector<Emitted>&)>& pred,
            std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(events_); });
  }
  bool wait_count(const std::string& event, size_t n,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    return wait(
        [&](const std::vector<Emitted>& es) {
          size_t c = 0;
          for (const auto& e : es) c += e.event == event;
          return c >= n;
        },
        limit);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }
  std::vector<std::string>* order_ = nullptr;  // shared order log (guarded by the sink's lock)

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Emitted> events_;
};

class RecordingNotifier : public sse::FrameNotifier {
 public:
  void on_live_frame(const sse::LiveFrame& frame) override {
    std::lock_guard<std::mutex> lock(mu);
    live.push_back(frame.record().to_json_text());
  }
  void on_sync_batch(const std::vector<sse::SyncNoticeItem>& items) override {
    std::lock_guard<std::mutex> lock(mu);
    batches.push_back(items);
  }
  std::mutex mu;
  std::vector<std::string> live;
  std::vector<std::vector<sse::SyncNoticeItem>> batches;
};

class RecordingPending : public sse::PendingCount {
 public:
  void update_pending(int64_t count) override {
    std::lock_guard<std::mutex> lock(mu);
    counts.push_back(count);
  }
  std::mutex mu;
  std::vector<int64_t> counts;
};

// Captures every log line of the process (installed once per test program).
class LogCapture : public log::Subscriber {
 public:
  static LogCapture& instance() {
    static LogCapture* c = [] {
      auto* cap = new LogCapture;
      log::install(cap);
      return cap;
    }();
    return *c;
  }
  bool enabled(log::Level, std::string_view) const override { return true; }
  void event(log::Level level, std::string_view target, std::string_view message, const log::Fields&) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  std::vector<std::string> messages(const std::string& target_prefix = "") const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.target.rfind(target_prefix, 0) == 0) out.push_back(l.message);
    return out;
  }
  bool contains(const std::string& text) const {
    for (const auto& m : messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& m : messages())
      if (m.find(text) != std::string::npos) ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace bv::test

// Self-update: the shared update state, the `update_state` payload, and the
// interface through which the update commands and the scheduler run a check
// or an installation (SelfUpdater in self_updater.h is the one
// implementation).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/events.h"

namespace bv::updater {

inline constexpr const char* kTarget = "brivane_windows::updater";

// Fixed texts the page shows.
inline constexpr const char* kNotInitialised = "更新模块未初始化";
inline constexpr const char* kBusy = "正在检查或下载更新，请稍候";
inline constexpr const char* kNothingPending = "没有可安装的更新，请先检查更新";

// An update found by the last check.
struct PendingUpdate {
  std::string version;  // normalised, no leading "v"
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Registered once by the setup step; lives until the process ends.
// `busy` is taken by compare-and-swap (false -> true) by a check or an
// installation and released by storing false. `mu` guards the two slots and
// is held only to replace, clear or take a value, never across a request.
struct UpdaterPending {
  std::mutex mu;
  std::optional<PendingUpdate> pending;
  // The version installed by this run, waiting for the restart that starts
  // it; set by a successful installation, never cleared.
  std::optional<std::string> installed;
  std::atomic<bool> busy{false};
};

// The payload of every `update_state` event. Absent fields are left out of
// the JSON; keys in the order below.
struct UpdateStatePayload {
  std::string stage;
  std::optional<std::string> version = {};
  std::optional<std::string> notes = {};
  std::optional<std::string> message = {};
  std::optional<uint64_t> downloaded = {};
  std::optional<uint64_t> total = {};
  std::optional<bool> manual = {};

  std::string to_json() const;
};

// Emits `update_state` to every page. `events` may be null (nothing sent).
void emit_state(EventSink* events, const UpdateStatePayload& payload);

// A failure of the update component; `signature` marks a failed signature
// check.
struct UpdateFailure {
  std::string text;
  bool signature = false;
};

// The text the user sees: "签名校验失败: " before a signature failure's text.
std::string format_updater_error(const UpdateFailure& failure);

class Updater {
 public:
  virtual ~Updater() = default;
  // Runs one check to its end, reporting through `update_state` events.
  // Never fails.
  virtual void check(bool manual) = 0;
  // Downloads, verifies and installs the pending update; the error is the
  // text the page gets.
  virtual Status install(bool restart) = 0;
};

}  // namespace bv::updater

/*
 * Other threads hand work to the loop in run() through run_on_ui, and one mutex guards the queue,
 * the handlers and the recorded state. Stored handlers are copied under that mutex and called
 * after it is released, since they may call back into methods that lock it. One condition variable
 * wakes both the loop and the waiting tests, so each waiter checks its own condition again.
 * request_exit ends the loop once the queue is empty.
 */
#include "platform/headless/headless_platform.h"

#include <sys/stat.h>

namespace bv::platform {
namespace {

// Returns a copy of the key given at construction on every call, and does not check its length.
class FixedKeyVault final : public KeyVault {
 public:
  explicit FixedKeyVault(std::vector<uint8_t> key) : key_(std::move(key)) {}
  Result<std::vector<uint8_t>> wrapping_key() override { return key_; }

 private:
  std::vector<uint8_t> key_;
};

}  // namespace

// options_ is declared before vault_ and so is initialised first; the vault must read
// options_.wrapping_key, as the parameter has been moved from by then.
HeadlessPlatform::HeadlessPlatform(Options options)
    : options_(std::move(options)), vault_(std::make_shared<FixedKeyVault>(options_.wrapping_key)) {}

HeadlessPlatform::~HeadlessPlatform() = default;

// Runs on_ready, then queued tasks in order, until an exit has been requested and the queue is
// empty. Returns the requested code.
int HeadlessPlatform::run(Task on_ready) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set before on_ready runs, so that run_on_ui calls made inside it execute at once instead of
    // being queued.
    ui_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  if (on_ready) on_ready();
  {
    std::lock_guard<std::mutex> lock(mu_);
    ready_ = true;
  }
  cv_.notify_all();
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || !running_; });
      // Tasks still queued when the exit is requested run first; the loop stops only when none is
      // left.
      if (queue_.empty() && !running_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so a task can call the other methods, which take it themselves.
    task();
    // A task may have set the exit code, which request_exit does without notifying; this wakes the
    // threads in wait_ready.
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mu_);
  return exit_code_.value_or(0);
}

// On the UI thread the task runs at once, ahead of those already queued: if task A posts B while C
// waits, the order is A, B, C. From elsewhere it is queued and the call returns without waiting. A
// caller must not hold mu_, which is locked here.
void HeadlessPlatform::run_on_ui(Task task) {
  if (on_ui_thread()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

// False before run() starts and again once an exit has taken effect, even on the loop's own
// thread; run_on_ui then queues.
bool HeadlessPlatform::on_ui_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ && std::this_thread::get_id() == ui_thread_;
}

// The exit handler runs first, while running_ is still true, so work it posts from the UI thread
// runs inline before the loop is told to stop. Called from another thread, this returns before the
// exit has happened. With several requests, the last code processed wins.
void HeadlessPlatform::request_exit(int code) {
  run_on_ui([this, code] {
    Task handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler = exit_handler_;
    }
    if (handler) handler();
    std::lock_guard<std::mutex> lock(mu_);
    exit_code_ = code;
    running_ = false;
  });
}

void HeadlessPlatform::set_exit_requested_handler(Task handler) {
  std::lock_guard<std::mutex> lock(mu_);
  exit_handler_ = std::move(handler);
}

// Only records the wish; ending the loop still takes a request_exit call.
void HeadlessPlatform::request_restart() {
  std::lock_guard<std::mutex> lock(mu_);
  restart_ = true;
}

void HeadlessPlatform::set_second_instance_handler(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  second_instance_handler_ = std::move(handler);
}

// Needs no lock, since options_ does not change after construction. A folder that already exists
// is not an error.
Result<std::filesystem::path> HeadlessPlatform::app_data_dir() {
  if (options_.app_data_dir_error) return Error(*options_.app_data_dir_error);
  std::error_code ec;
  std::filesystem::create_directories(options_.app_data_dir, ec);
  if (ec) return Error("create " + options_.app_data_dir.string() + ": " + ec.message());
  if (!std::filesystem::is_directory(options_.app_data_dir))
    return Error("not a directory: " + options_.app_data_dir.string());
  ::chmod(options_.app_data_dir.c_str(), 0700);
  return options_.app_data_dir;
}

// Holds one window at most: a second call fails whatever its label, and the error names the new
// label. The new window starts hidden, with its counters at zero.
Status HeadlessPlatform::create_main_window(const MainWindowSpec& desc) {
  if (options_.window_error) return Error(*options_.window_error);
  std::lock_guard<std::mutex> lock(mu_);
  if (window_) return Error("a window with the label \"" + desc.label + "\" already exists");
  window_ = WindowRecord{desc};
  return {};
}

bool HeadlessPlatform::has_main_window() const {
  std::lock_guard<std::mutex> lock(mu_);
  return window_.has_value();
}

// Also undoes a minimize but leaves the maximized state alone. Calls on a window already visible
// still count: two calls give shows 2 and focus_requests 2.
void HeadlessPlatform::show_main_window() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!window_) return;
  window_->visible = true;
  window_->minimized = false;
  window_->shows++;
  window_->focus_requests++;
}

void HeadlessPlatform::hide_main_window() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!window_) return;
  window_->visible = false;
  window_->hides++;
}

// Minimizing does not change this; a shown window that is then minimized still reports true.
bool HeadlessPlatform::main_window_visible() const {
  std::lock_guard<std::mutex> lock(mu_);
  return window_ && window_->visible;
}

void HeadlessPlatform::set_close_requested_handler(Task handler) {
  std::lock_guard<std::mutex> lock(mu_);
  close_handler_ = std::move(handler);
}

void HeadlessPlatform::minimize_main_window() {
  std::lock_guard<std::mutex> lock(mu_);
  if (window_) window_->minimized = true;
}

void HeadlessPlatform::toggle_maximize_main_window() {
  std::lock_guard<std::mutex> lock(mu_);
  if (window_) window_->maximized = !window_->maximized;
}

bool HeadlessPlatform::main_window_maximized() const {
  std::lock_guard<std::mutex> lock(mu_);
  return window_ && window_->maximized;
}

void HeadlessPlatform::start_dragging_main_window() {}

// Keeps the latest state as 1 or 0, not a count of requests.
void HeadlessPlatform::request_user_attention(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (window_) window_->attention = on ? 1 : 0;
}

// Counts every report, including one that repeats the current theme.
void HeadlessPlatform::set_main_window_theme(bool dark) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!window_) return;
  window_->desc.dark_theme = dark;
  window_->theme_reports++;
}

// Records the event whether or not a window exists, then wakes wait_for_event.
void HeadlessPlatform::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  cv_.notify_all();
}

void HeadlessPlatform::set_page_call_handler(PageCallHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  page_call_handler_ = std::move(handler);
}

// Unlike a second window, a second tray is accepted and replaces the first record, its handlers
// included.
Status HeadlessPlatform::create_tray(TraySpec desc) {
  if (options_.tray_error) return Error(*options_.tray_error);
  std::lock_guard<std::mutex> lock(mu_);
  tray_ = TrayRecord{std::move(desc)};
  return {};
}

void HeadlessPlatform::set_tray_tooltip(std::string tooltip) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tray_) tray_->desc.tooltip = std::move(tooltip);
}

void HeadlessPlatform::set_tray_title(std::string title) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tray_) tray_->desc.title = std::move(title);
}

// Changes every item with this id, which is why the text is copied and not moved. An unknown id
// changes nothing.
void HeadlessPlatform::set_tray_item_text(const std::string& id, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!tray_) return;
  for (auto& item : tray_->desc.items)
    if (item.id == id) item.text = text;
}

void HeadlessPlatform::show_notification(NotificationSpec desc) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    notifications_.push_back(std::move(desc));
  }
  cv_.notify_all();
}

Status HeadlessPlatform::set_notification_click_handler(std::function<void(uint32_t)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  notification_click_handler_ = std::move(handler);
  return {};
}

Status HeadlessPlatform::set_autostart(bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  autostart_ = enabled;
  return {};
}

Result<bool> HeadlessPlatform::autostart_enabled() {
  std::lock_guard<std::mutex> lock(mu_);
  return autostart_;
}

Status HeadlessPlatform::clipboard_write_text(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_.push_back(std::move(text));
  return {};
}

// Shares one list with open_path and reveal_path, so the order across the three is kept and the
// prefix tells them apart.
Status HeadlessPlatform::open_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mu_);
  opened_.push_back("url:" + url);
  return {};
}

Status HeadlessPlatform::open_path(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mu_);
  opened_.push_back("path:" + path.string());
  return {};
}

Status HeadlessPlatform::reveal_path(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mu_);
  opened_.push_back("reveal:" + path.string());
  return {};
}

std::shared_ptr<KeyVault> HeadlessPlatform::key_vault() { return vault_; }

// Records first and calls the callback after unlocking, so the callback can already read the entry
// through startup_failures(). It runs on the thread that made this call.
void HeadlessPlatform::show_startup_failure(const std::string& heading, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    startup_failures_.push_back({heading, text});
  }
  if (options_.on_startup_failure) options_.on_startup_failure(heading, text);
}

std::vector<HeadlessPlatform::DialogRecord> HeadlessPlatform::startup_failures() const {
  std::lock_guard<std::mutex> lock(mu_);
  return startup_failures_;
}

// ---- recorded state

std::vector<HeadlessPlatform::Event> HeadlessPlatform::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<HeadlessPlatform::Event> HeadlessPlatform::events_named(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::optional<HeadlessPlatform::WindowRecord> HeadlessPlatform::window() const {
  std::lock_guard<std::mutex> lock(mu_);
  return window_;
}

std::optional<HeadlessPlatform::TrayRecord> HeadlessPlatform::tray() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tray_;
}

std::vector<NotificationSpec> HeadlessPlatform::notifications() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notifications_;
}

std::vector<std::string> HeadlessPlatform::clipboard() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

std::vector<std::string> HeadlessPlatform::opened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opened_;
}

bool HeadlessPlatform::autostart() const {
  std::lock_guard<std::mutex> lock(mu_);
  return autostart_;
}

bool HeadlessPlatform::restart_requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return restart_;
}

std::optional<int> HeadlessPlatform::exit_code() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exit_code_;
}

// ---- the desktop's side

void HeadlessPlatform::sync_on_ui(Task task) {
  if (on_ui_thread()) {
    task();
    return;
  }
  // Held by shared_ptr because a promise cannot be copied, while a std::function needs a copyable
  // callable.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  run_on_ui([task = std::move(task), done] {
    task();
    done->set_value();
  });
  fut.wait();
}

// The lambda is mutable so that the arguments can be moved into the handler; without a handler
// they are dropped.
void HeadlessPlatform::second_launch(std::vector<std::string> args) {
  sync_on_ui([this, args = std::move(args)]() mutable {
    std::function<void(std::vector<std::string>)> h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      h = second_instance_handler_;
    }
    if (h) h(std::move(args));
  });
}

// Only calls the close handler. The window record stays as it is unless the handler changes it.
void HeadlessPlatform::close_window() {
  sync_on_ui([this] {
    Task h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      h = close_handler_;
    }
    if (h) h();
  });
}

// The id is passed on without checking that the tray has such an item. Nothing happens when there
// is no tray.
void HeadlessPlatform::click_tray_item(const std::string& id) {
  sync_on_ui([this, id] {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tray_) h = tray_->desc.on_menu;
    }
    if (h) h(id);
  });
}

void HeadlessPlatform::activate_tray() {
  sync_on_ui([this] {
    Task h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tray_) h = tray_->desc.on_activate;
    }
    if (h) h();
  });
}

void HeadlessPlatform::click_notification(uint32_t id) {
  // Clicks arrive on a thread of the notification service, not the UI's.
  std::function<void(uint32_t)> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    h = notification_click_handler_;
  }
  // The join makes the call return after the handler has. Work the handler posts with run_on_ui is
  // queued, as it is not on the UI thread, and may still be pending then.
  if (h) std::thread([h, id] { h(id); }).join();
}

// Waits for the reply, not just for the handler to return, so the handler may keep the reply
// callback and answer later from another thread. It must answer exactly once: without an answer
// this call keeps waiting, and a second set_value throws.
std::pair<bool, std::string> HeadlessPlatform::page_call(PageCall call) {
  auto result = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto fut = result->get_future();
  run_on_ui([this, call = std::move(call), result]() mutable {
    PageCallHandler h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      h = page_call_handler_;
    }
    if (!h) {
      // With no handler set, the caller gets false and the not-found text for the call's name, so
      // the wait still ends.
      result->set_value({false, not_found_text(call.name)});
      return;
    }
    h(std::move(call), [result](bool ok, std::string text) { result->set_value({ok, std::move(text)}); });
  });
  return fut.get();
}

void HeadlessPlatform::wait_ready() const {
  std::unique_lock<std::mutex> lock(mu_);
  // An exit requested inside on_ready sets the code before ready_ is set, so either one ends the
  // wait.
  cv_.wait(lock, [&] { return ready_ || exit_code_.has_value(); });
}

// Looks through all events recorded so far and removes none: an event emitted before the call
// returns true at once, and so does a second wait for the same name. Returns false if the timeout
// passes first.
bool HeadlessPlatform::wait_for_event(std::string_view name, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (e.name == name) return true;
    return false;
  });
}

}  // namespace bv::platform

/*
 * Turns finished replies, approval requests and catch-up batches into desktop notifications. A
 * reply arrives over several live frames: its first readable text is kept per thread until the
 * done frame, which must pass the visibility, mute and throttle tests under mu_ before a title is
 * resolved and the text is shown with the lock released. Live replies and batches share one record
 * of notification times, so one can hold back the other. A route is stored under the
 * notification's id before it is shown, and the click handler looks it up there.
 */
#include "app/notify/notify_service.h"

#include <future>

#include "app/notify/notify_rules.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/text/text.h"

namespace bv::app::notify {
namespace {
constexpr const char* kTarget = "brivane_windows::notify";
}

// An empty optional removes the id's route, so a click on that notification leads nowhere.
void NotifyService::Routes::set(uint32_t id, std::optional<std::string> route) {
  std::lock_guard<std::mutex> lock(mu);
  if (route) by_id[id] = std::move(*route);
  else by_id.erase(id);
}

// Gives a copy, since the map entry may be replaced as soon as the lock is released.
std::optional<std::string> NotifyService::Routes::get(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = by_id.find(id);
  if (it == by_id.end()) return std::nullopt;
  return it->second;
}

// A null clock passed in Deps is replaced here because now_ms() uses the pointer unchecked.
NotifyService::NotifyService(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = system_clock();
}

int64_t NotifyService::now_ms() const {
  const int64_t now = deps_.clock->now_ms();
  return now < 0 ? 0 : now;
}

// The tests run from cheap refusals to the throttle. An open thread is held back only while the
// window is visible. With the default span of 5000 ms and a last notification at 10000, a reply at
// 14999 is refused and one at 15000 passes; a thread with no recorded time passes at once.
bool NotifyService::should_notify(const Ctx& ctx, const std::string& thread, int64_t now) const {
  if (thread.empty()) return false;
  if (ctx.window_visible && ctx.active_thread == thread) return false;
  if (ctx.muted.contains(thread)) return false;
  if (auto it = ctx.last_notified_ms.find(thread); it != ctx.last_notified_ms.end())
    return now - it->second >= deps_.timings.throttle_ms;
  return true;
}

bool NotifyService::has_first_preview(const std::string& thread) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ctx_.first_preview.contains(thread);
}

// Approvals leave before the thread logic, so muting, the open thread and the throttle do not
// apply to them.
void NotifyService::on_live_frame(const sse::LiveFrame& frame) {
  if (frame.type() == "approval_new") {
    show_approval(frame);
    return;
  }
  const auto thread = notify::reply_thread_of(frame);
  if (!thread || notify::is_status_frame(frame)) return;
  // A frame before the last one whose thread has its first preview would
  // change nothing: its data is not read.
  const bool done = notify::is_done(frame);
  if (!done && has_first_preview(*thread)) return;

  const auto preview = notify::preview_of(frame);
  if (preview) {
    std::lock_guard<std::mutex> lock(mu_);
    // Tested again because has_first_preview() released the lock: another thread may have stored a
    // preview since, and the earliest one must stay.
    if (!ctx_.first_preview.contains(*thread))
      ctx_.first_preview[*thread] = notify::cut_chars(*preview, notify::kPreviewChars);
  }
  if (!done) return;

  const int64_t now = now_ms();
  std::optional<std::string> cached_title;
  std::optional<std::string> first;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The stored preview is taken out before should_notify() can return. A reply that is muted or
    // throttled therefore leaves no old text behind for the thread's next reply.
    auto fp = ctx_.first_preview.find(*thread);
    if (fp != ctx_.first_preview.end()) {
      first = std::move(fp->second);
      ctx_.first_preview.erase(fp);
    }
    if (!should_notify(ctx_, *thread, now)) return;
    // Recorded under the same lock as the test, so two done frames of one thread arriving together
    // cannot both pass.
    ctx_.last_notified_ms[*thread] = now;
    // A title is remembered for later frames of the thread that carry none. cached_title is a
    // copy, as resolve_title() runs without the lock.
    if (auto title = notify::non_empty(frame.title())) ctx_.thread_titles[*thread] = *title;
    if (auto it = ctx_.thread_titles.find(*thread); it != ctx_.thread_titles.end()) cached_title = it->second;
  }

  const std::string title = resolve_title(frame, *thread, cached_title);
  std::string body;
  // The done frame's own text wins over the stored first preview. With neither, the body stays
  // empty and show_reply() puts in the default text.
  if (preview) body = notify::cut_chars(*preview, notify::kPreviewChars);
  else if (first) body = *first;
  show_reply(title, body, *thread);
}

// Raises at most one notification per batch, for the last item that has a thread id. For items of
// threads A, B, A it shows the third item's text and stamps both A and B. If A is refused, nothing
// is shown or stamped.
void NotifyService::on_sync_batch(const std::vector<sse::SyncNoticeItem>& items) {
  if (items.empty()) return;
  struct Latest {
    std::string title;
    std::string preview;
  };
  std::map<std::string, Latest> latest;
  const std::string* chosen = nullptr;
  for (const auto& item : items) {
    if (item.thread_id.empty()) continue;
    latest[item.thread_id] = {item.title, item.preview};
    chosen = &item.thread_id;
  }
  if (!chosen) return;
  const std::string thread = *chosen;
  // Moving the value out leaves its key in the map, so the loop below still stamps this thread.
  Latest pick = std::move(latest[thread]);

  const int64_t now = now_ms();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!should_notify(ctx_, thread, now)) return;
    // Stamping the whole batch also throttles live replies in the threads that were not shown.
    for (const auto& [t, _] : latest) ctx_.last_notified_ms[t] = now;
  }
  show_reply(pick.title, notify::cut_chars(pick.preview, notify::kPreviewChars), thread);
}

// Tries the sources in order and takes the first non-blank name: the frame's title, the remembered
// one, the cached agent list, the message's sender, the raw bot id, then the fixed fallback. Only
// the fallback goes without the suffix. Must be called without mu_ held, as the store reads may be
// slow.
std::string NotifyService::resolve_title(const sse::LiveFrame& frame, const std::string& thread,
                                         const std::optional<std::string>& cached_title) const {
  auto titled = [](const std::string& name) { return name + notify::kTitleSuffix; };
  if (auto name = notify::non_empty(frame.title())) return titled(*name);
  if (auto name = notify::non_empty(cached_title)) return titled(*name);

  if (deps_.store.agent_id_by_thread && deps_.store.meta_get) {
    std::optional<std::string> agent_id;
    // A failed read leaves agent_id empty; the cached list can still be matched by bot id.
    if (auto r = deps_.store.agent_id_by_thread(thread); r.ok()) agent_id = *r;
    if (auto cache = deps_.store.meta_get("agents_cache"); cache.ok() && cache->has_value()) {
      std::optional<std::string> bot_id;
      if (auto bot = frame.bot_id()) bot_id.emplace(*bot);
      if (auto name = notify::agent_name_from_cache(**cache, agent_id, bot_id)) return titled(*name);
    }
  }

  if (const auto& message = frame.message(); message && message->is_object()) {
    auto it = message->find("sender_name");
    if (it != message->end() && it->is_string()) {
      if (auto name = notify::non_empty(it->get<std::string>())) return titled(*name);
    }
  }
  if (auto name = notify::non_empty(frame.bot_id())) return titled(*name);
  return notify::kFallbackTitle;
}

void NotifyService::show_reply(const std::string& title, const std::string& body, const std::string& thread) {
  platform::NotificationSpec desc;
  desc.id = notify::reply_notification_id(thread);
  desc.summary = title;
  desc.body = body.empty() ? std::string(notify::kDefaultBody) : body;
  desc.on_error = [](const Error& e) { log::warn(kTarget, "notification show failed: " + e.chain()); };
  // Encoding keeps the thread id inside one query value: "a&b" becomes "/messages?thread=a%26b".
  // The route is set before showing so that an immediate click finds it.
  routes_->set(desc.id, notify::kThreadRoutePrefix + text::percent_encode(thread));
  if (deps_.desktop) deps_.desktop->show_notification(std::move(desc));
}

void NotifyService::show_approval(const sse::LiveFrame& frame) {
  auto notice = notify::approval_notice(frame);
  platform::NotificationSpec desc;
  desc.id = notice.id;
  desc.summary = std::move(notice.title);
  desc.body = std::move(notice.body);
  desc.on_error = [](const Error& e) { log::warn(kTarget, "approval notification show failed: " + e.chain()); };
  routes_->set(desc.id, std::string(notify::kApprovalsRoute));
  if (deps_.desktop) deps_.desktop->show_notification(std::move(desc));
}

void NotifyService::show_tray_hint() {
  platform::NotificationSpec desc;
  desc.id = notify::kTrayHintId;
  desc.summary = notify::kTrayHintTitle;
  desc.body = notify::kTrayHintBody;
  routes_->set(desc.id, std::nullopt);
  if (deps_.desktop) deps_.desktop->show_notification(std::move(desc));
}

void NotifyService::set_active_thread(std::optional<std::string> thread) {
  std::lock_guard<std::mutex> lock(mu_);
  ctx_.active_thread = std::move(thread);
}

std::optional<std::string> NotifyService::active_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ctx_.active_thread;
}

void NotifyService::set_window_visible(bool visible) {
  std::lock_guard<std::mutex> lock(mu_);
  ctx_.window_visible = visible;
  // After the window is shown again, no thread counts as open until set_active_thread() is called,
  // so replies in the last one can notify.
  if (!visible) ctx_.active_thread.reset();
}

void NotifyService::set_muted(std::set<std::string> muted) {
  std::lock_guard<std::mutex> lock(mu_);
  ctx_.muted = std::move(muted);
}

void NotifyService::refresh_window_visible() {
  platform::Platform* desktop = deps_.desktop;
  if (!desktop) return set_window_visible(false);
  auto query = [desktop] { return desktop->has_main_window() && desktop->main_window_visible(); };
  bool visible = false;
  // The UI thread asks directly; if it posted the query and waited, it would block the very thread
  // that has to run it.
  if (desktop->on_ui_thread()) {
    visible = query();
  } else {
    // Answered after the window requests posted before it. A task that the
    // loop drops unrun breaks the promise: the window counts as hidden.
    auto answer = std::make_shared<std::promise<bool>>();
    auto fut = answer->get_future();
    desktop->run_on_ui([answer, query] { answer->set_value(query()); });
    try {
      visible = fut.get();
    } catch (const std::future_error&) {
      visible = false;
    }
  }
  set_window_visible(visible);
}

std::optional<std::string> NotifyService::route_of(uint32_t id) const { return routes_->get(id); }

Status NotifyService::register_notification_actions() {
  // Starts as an error so that a service without a desktop reports and logs a failure.
  Status installed = Error("no desktop");
  if (deps_.desktop) {
    // The handler holds the shared route table and the page pointer, not the service itself, so
    // the table lives as long as the handler does.
    installed = deps_.desktop->set_notification_click_handler([routes = routes_, page = deps_.page](uint32_t id) {
      auto route = routes->get(id);
      if (!route || route->empty() || !page) return;
      OrderedJson payload{{"to", *route}};
      // The replace handler substitutes invalid UTF-8, where the default one would throw inside
      // the click callback.
      page->emit("navigate", payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    });
  }
  if (!installed.ok()) log::warn(kTarget, "register notification action failed: " + installed.error().chain());
  return installed;
}

}  // namespace bv::app::notify

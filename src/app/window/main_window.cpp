/*
 * Describes the main window, creates or re-shows it on the UI thread, and turns a close request
 * into hiding. The description carries two callbacks, one serving built-in pages from the asset
 * table and one serving local files through resolve_file_url().
 */
#include "app/window/main_window.h"

#include <future>
#include <memory>

#include "app/assets/asset_table.h"
#include "app/tray/default_icon.h"
#include "app/window/content_policy.h"
#include "app/window/file_url.h"
#include "build_config.h"
#include "core/log/log.h"

namespace bv::app::window {

// The returned function refers to the table without copying it, so the table must outlive every
// window description that holds it.
std::function<std::optional<platform::PageFile>(std::string_view path)> page_files(const assets::AssetTable& table) {
  return [&table](std::string_view path) -> std::optional<platform::PageFile> {
    auto asset = assets::lookup(table, path);
    if (!asset) return std::nullopt;
    platform::PageFile file;
    file.content_type = std::string(assets::content_type_for(asset->key));
    file.content = std::move(asset->content);
    return file;
  };
}

platform::MainWindowSpec main_window_spec(const assets::AssetTable* assets) {
  platform::MainWindowSpec desc;
  desc.label = "main";
  desc.title = build::kProductName;
  desc.width = 1120;
  desc.height = 660;
  desc.min_width = 960;
  desc.min_height = 600;
  desc.decorations = false;
  desc.transparent = true;
  desc.shadow = false;
  desc.center = true;
  for (auto png : tray::window_icon_pngs()) desc.icon_pngs.emplace_back(png.begin(), png.end());
  desc.dialogs = {build::kProductName, "确定", "取消"};
  desc.page = "index.html";
  // Without a table the page_file callback stays unset.
  if (assets) desc.page_file = page_files(*assets);
  desc.content_security_policy = content_security_policy(build::kServiceOrigin);
  desc.local_file = [](std::string_view url, const std::filesystem::path& files_dir) -> Result<platform::PageFile> {
    auto path = resolve_file_url(url, files_dir);
    if (!path) return std::move(path).error();
    platform::PageFile file;
    // The type is read from the path before the next line moves the path away.
    file.content_type = std::string(assets::content_type_for(path->string()));
    file.path = std::move(path).value();
    return file;
  };
  return desc;
}

namespace {
// Must run on the UI thread. An existing window is reused, so repeated calls do not create a
// second one.
Status ensure_on_ui(platform::Platform& platform, const platform::MainWindowSpec& desc) {
  if (platform.has_main_window()) {
    // Show, restore and focus; the backend drops its own failures.
    platform.show_main_window();
    return {};
  }
  Status created = platform.create_main_window(desc);
  if (!created.ok()) return created;
  log::info(kWindowTarget, "main window created");
  // A new window is visible already; a backend that creates it hidden is shown once.
  if (!platform.main_window_visible()) platform.show_main_window();
  return {};
}
}  // namespace

// Callers on other threads block until the UI thread has answered. On the UI thread the work runs
// directly, since waiting there would stop the posted task from ever running.
Status ensure_main_window(platform::Platform& platform, const platform::MainWindowSpec& desc) {
  if (platform.on_ui_thread()) return ensure_on_ui(platform, desc);
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  platform.run_on_ui([&platform, desc, done] { done->set_value(ensure_on_ui(platform, desc)); });
  return result.get();
}

// The window is hidden, not destroyed, so ensure_main_window() can show it again. Without hooks
// nothing more happens.
void handle_close_request(platform::Platform& platform, const CloseHooks* hooks) {
  platform.hide_main_window();
  if (!hooks) return;
  // Reported before the hint is considered, so the visibility is updated on later closes too, when
  // the flag ends the function early.
  if (hooks->set_window_visible) hooks->set_window_visible(false);
  std::optional<std::string> flag;
  if (hooks->read_hint_flag) flag = hooks->read_hint_flag();
  // Only the exact value "1" suppresses the hint; a missing hook, no value or other text lets it
  // appear.
  if (flag && *flag == "1") return;
  if (hooks->record_hint_flag) hooks->record_hint_flag();
  if (hooks->show_hint) hooks->show_hint();
}

}  // namespace bv::app::window

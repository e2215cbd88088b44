// The tray as a desktop shell sees it: a StatusNotifierItem registered with
// a (fake) watcher, read and clicked with `gdbus call`, inside a running
// GtkPlatform; and the XEmbed icon while no watcher is on the bus, docked in
// a real XEmbed system tray (trayer).
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/tray/default_icon.h"
#include "app/tray/tray.h"
#include "app/tray/tray_pending.h"
#include "common/wait.h"
#include "fake_dbus.h"
#include "platform/gtk/components.h"
#include "platform/gtk/gtk_platform.h"
#include "x11_watch.h"

extern char** environ;

namespace bv {
namespace {

using testing::wait_until;

using testing::gdbus_call;

using testing::FakeWatcher;

std::vector<uint8_t> icon_png() {
  auto png = app::tray::default_window_icon_png();
  return {png.begin(), png.end()};
}

// GetLayout of the item's menu, flattened to its top-level entries.
std::vector<testing::MenuEntry> read_menu(const std::string& dest) {
  std::string error;
  auto menu = testing::read_menu(dest, &error);
  if (menu.empty()) ADD_FAILURE() << "GetLayout: " << error;
  return menu;
}

std::string read_string_property(const std::string& dest, const char* name) {
  GVariant* reply = gdbus_call({"--dest", dest, "--object-path", "/StatusNotifierItem", "--method",
                                "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
  if (!reply) return "<no answer>";
  GVariant* boxed = g_variant_get_child_value(reply, 0);
  GVariant* value = g_variant_get_variant(boxed);
  std::string out = g_variant_get_string(value, nullptr);
  for (GVariant* v : {value, boxed, reply}) g_variant_unref(v);
  return out;
}

// The tooltip's title text, from (icon name, pixmaps, title, description).
std::string read_tooltip(const std::string& dest) {
  GVariant* reply = gdbus_call({"--dest", dest, "--object-path", "/StatusNotifierItem", "--method",
                                "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip"});
  if (!reply) return "<no answer>";
  GVariant* boxed = g_variant_get_child_value(reply, 0);
  GVariant* value = g_variant_get_variant(boxed);
  const gchar* title = nullptr;
  g_variant_get_child(value, 2, "&s", &title);
  std::string out = title;
  for (GVariant* v : {value, boxed, reply}) g_variant_unref(v);
  return out;
}

bool click(const std::string& dest, int id) {
  GVariant* r = gdbus_call({"--dest", dest, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
                            std::to_string(id), "clicked", "<0>", "0"});
  if (r) g_variant_unref(r);
  return r != nullptr;
}

TEST(TrayOverDbus, ShellReadsAndDrivesTheStatusNotifierItem) {
  FakeWatcher watcher;
  platform::GtkPlatform desktop({"com.brivane.test.tray", {"bv_test_desktop_dbus"}});
  app::tray::TrayPending pending;
  std::atomic<int> ensures{0}, refreshes{0}, shutdowns{0};
  std::atomic<bool> quit_sent{false};
  Status setup = Error("not run");
  std::thread shell;

  const int code = desktop.run([&] {
    app::tray::TrayHooks hooks;
    hooks.icon_png = icon_png();
    hooks.ensure_main_window = [&]() -> Status {
      ++ensures;
      return {};
    };
    hooks.refresh_window_visible = [&] { ++refreshes; };
    hooks.graceful_shutdown = [&] { ++shutdowns; };
    setup = app::tray::setup_tray(desktop, pending, std::move(hooks));
    shell = std::thread([&] {
      // Whatever happens, the loop ends: with 0 from the quit item, else 1.
      struct EndLoop {
        platform::GtkPlatform& d;
        std::atomic<bool>& quit;
        ~EndLoop() {
          if (!quit) d.request_exit(1);
        }
      } end{desktop, quit_sent};

      ASSERT_TRUE(wait_until([&] { return watcher.registered().has_value(); })) << "item never registered";
      const std::string dest = *watcher.registered();
      EXPECT_TRUE(g_str_has_prefix(dest.c_str(), "org.kde.StatusNotifierItem-")) << dest;

      auto menu = read_menu(dest);
      ASSERT_EQ(menu.size(), 3u);
      EXPECT_EQ(menu[0].label, "打开 Brivane");
      EXPECT_TRUE(menu[0].enabled);
      EXPECT_EQ(menu[1].label, "待审批 0 条");
      EXPECT_FALSE(menu[1].enabled);
      EXPECT_EQ(menu[2].label, "退出");
      EXPECT_TRUE(menu[2].enabled);
      EXPECT_EQ(read_tooltip(dest), "Brivane");
      EXPECT_EQ(read_string_property(dest, "Title"), "");
      EXPECT_EQ(read_string_property(dest, "Id"), "bv-tray");

      pending.update_pending(3);  // from this thread, not the UI's
      EXPECT_TRUE(wait_until([&] { return read_tooltip(dest) == "Brivane · 待审批 3 条"; }));
      EXPECT_EQ(read_string_property(dest, "Title"), "3");
      EXPECT_EQ(read_string_property(dest, "XAyatanaLabel"), "3");
      EXPECT_EQ(read_menu(dest)[1].label, "待审批 3 条");
      pending.update_pending(-2);
      EXPECT_TRUE(wait_until([&] { return read_tooltip(dest) == "Brivane · 待审批 -2 条"; }));
      EXPECT_EQ(read_string_property(dest, "Title"), "");

      GVariant* r = gdbus_call({"--dest", dest, "--object-path", "/StatusNotifierItem", "--method",
                                "org.kde.StatusNotifierItem.Activate", "0", "0"});
      EXPECT_TRUE(r);
      if (r) g_variant_unref(r);
      EXPECT_TRUE(wait_until([&] { return refreshes == 1; }));
      EXPECT_EQ(ensures, 1);

      EXPECT_TRUE(click(dest, menu[1].id));  // the disabled pending item
      EXPECT_TRUE(click(dest, menu[0].id));  // open
      EXPECT_TRUE(wait_until([&] { return refreshes == 2; }));
      EXPECT_EQ(ensures, 2);
      EXPECT_EQ(shutdowns, 0);

      quit_sent = true;
      click(dest, menu[2].id);  // the loop may end before the reply
    });
  });
  if (shell.joinable()) shell.join();
  EXPECT_TRUE(setup.ok()) << (setup.ok() ? "" : setup.error().chain());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(ensures, 2);
}

template <class Pred>
bool spin_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TrayOverDbus, XEmbedIconStandsInWhileNoWatcherIsOnTheBus) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  platform::TraySpec desc;
  desc.icon_png = icon_png();
  desc.tooltip = "Brivane";
  desc.items = app::tray::tray_menu_items();
  auto tray = platform::GtkTray::create(std::move(desc));
  ASSERT_TRUE(tray.ok()) << tray.error().chain();
  auto& item = **tray;
  EXPECT_TRUE(spin_until([&] { return item.host() == platform::TrayHost::XEmbed; }));
  item.set_tooltip("Brivane · 待审批 1 条");
  item.set_item_text("pending", "待审批 1 条");

  {
    FakeWatcher watcher;  // a shell with a watcher starts: the item moves there
    EXPECT_TRUE(spin_until([&] { return item.host() == platform::TrayHost::StatusNotifier; }));
    ASSERT_TRUE(watcher.registered());
  }
  // The watcher left: back to the XEmbed icon.
  EXPECT_TRUE(spin_until([&] { return item.host() == platform::TrayHost::XEmbed; }));
}

// GTK's and GDK's criticals while it lives: each is a fault of ours.
class ToolkitCriticals {
 public:
  ToolkitCriticals() {
    for (const char* domain : {"Gdk", "Gtk"})
      handlers_.emplace_back(domain, g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, &ToolkitCriticals::record, this));
  }
  ~ToolkitCriticals() {
    for (const auto& [domain, id] : handlers_) g_log_remove_handler(domain, id);
  }
  std::string text() const {
    std::string out;
    for (const auto& m : seen_) out += m + "\n";
    return out;
  }

 private:
  static void record(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<ToolkitCriticals*>(self)->seen_.push_back(std::string(domain) + "-CRITICAL " + message);
  }
  std::vector<std::pair<const char*, guint>> handlers_;
  std::vector<std::string> seen_;
};

// A system tray that docks icons over XEmbed, on the test's display.
class XEmbedTray {
 public:
  XEmbedTray() {
    char* argv[] = {const_cast<char*>(BV_TRAYER), nullptr};
    if (posix_spawn(&pid_, BV_TRAYER, nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~XEmbedTray() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// The icon docked and shown by the tray, at start and after the item has
// been with a watcher and come back: GDK's update count for the icon's window
// stays balanced (it went negative when the icon's window was made twice).
TEST(TrayOverDbus, XEmbedIconDocksInASystemTrayWithoutToolkitCriticals) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  XEmbedTray system_tray;
  ASSERT_TRUE(system_tray.started()) << "cannot start " << BV_TRAYER;
  ToolkitCriticals criticals;
  testing::MapWatch maps;
  platform::TraySpec desc;
  desc.icon_png = icon_png();
  desc.tooltip = "Brivane";
  desc.items = app::tray::tray_menu_items();
  auto tray = platform::GtkTray::create(std::move(desc));
  ASSERT_TRUE(tray.ok()) << tray.error().chain();
  auto& item = **tray;
  const auto docked_and_shown = [&] {
    const unsigned long icon = testing::docked_icon();
    return icon != 0 && maps.mapped(icon);
  };
  const auto limit = std::chrono::seconds(60);  // only bounds a hang
  ASSERT_TRUE(spin_until(docked_and_shown, limit)) << "the tray never showed the icon";
  const unsigned long first = testing::docked_icon();
  EXPECT_EQ(criticals.text(), "");

  {
    FakeWatcher watcher;
    ASSERT_TRUE(spin_until([&] { return item.host() == platform::TrayHost::StatusNotifier; }, limit));
  }
  ASSERT_TRUE(spin_until([&] { return item.host() == platform::TrayHost::XEmbed; }, limit));
  ASSERT_TRUE(spin_until([&] { return docked_and_shown() && testing::docked_icon() != first; }, limit))
      << "the tray never showed the icon again";
  EXPECT_EQ(criticals.text(), "");
  tray->reset();
}

TEST(TrayOverDbus, UnreadableIconFailsTheTray) {
  platform::TraySpec desc;
  desc.icon_png = {1, 2, 3};
  auto tray = platform::GtkTray::create(std::move(desc));
  ASSERT_FALSE(tray.ok());
  EXPECT_NE(tray.error().chain().find("decode the tray icon"), std::string::npos);
}

}  // namespace
}  // namespace bv

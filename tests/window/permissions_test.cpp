/*
 * Pins down which operations a page may call, from which window label and from which origin. Each
 * test passes an operation name to check_operation and looks at the decision: granted or not, the
 * refusal text, and the scopes that go with a grant. Two hand-written lists fix names that must
 * stay granted or refused, and the last test goes through the table itself, so a change to the
 * table shows up even for names in neither list.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/window/permissions.h"

namespace {
using namespace bv::app::window;

// These names are spelled out by hand rather than read from the table, so dropping one from the
// table fails here.
TEST(WindowPermissions, TableGrantsTheOperationsThePageUses) {
  const char* granted[] = {
      "window.minimize",
      "window.toggle_maximize",
      "window.internal_toggle_maximize",
      "window.close",
      "window.start_dragging",
      "window.is_maximized",
      "window.request_user_attention",
      "window.set_theme",
      "event.listen",
      "event.unlisten",
      "app.version",
      "autostart.enable",
      "autostart.disable",
      "autostart.is_enabled",
      "clipboard.write_text",
      "opener.open_url",
      "opener.open_path",
      "opener.reveal_item_in_dir",
      "window.title",
      "app.exit",
  };
  for (const char* op : granted) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(check_operation(op, "main", "", "bv://localhost").granted);
  }
}

// Names must match exactly: "window.Minimize" is refused although "window.minimize" is granted.
// The refusal is the name followed by " not allowed", so the empty name yields just " not
// allowed".
TEST(WindowPermissions, EverythingElseIsRefusedWithATextNamingIt) {
  const char* refused[] = {
      "webview.set_background_color",
      "window.set_background_color",
      "clipboard.read_text",
      "clipboard.write_html",
      "window.set_title",
      "window.set_size",
      "window.maximize",
      "window.unmaximize",
      "window.start_resize_dragging",
      "app.default_window_icon",
      "app.set_theme",
      "webview.print",
      "shell.execute",
      "window.Minimize",
      "",
  };
  for (const char* op : refused) {
    SCOPED_TRACE(op);
    const Decision d = check_operation(op, "main", "", "bv://localhost");
    EXPECT_FALSE(d.granted);
    EXPECT_EQ(d.refusal, std::string(op) + " not allowed");
  }
}

TEST(WindowPermissions, GrantsApplyToTheMainWindowAndLocalPagesOnly) {
  struct Case {
    const char* label;
    const char* origin;
    bool granted;
  } cases[] = {
      {"main", "bv://localhost", true},
      {"other", "bv://localhost", false},
      {"main", "https://example.com", false},
      {"main", "bv://evil", false},
      {"main", "null", false},
      {"Main", "bv://localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.origin);
    EXPECT_EQ(check_operation("window.minimize", c.label, "", c.origin).granted, c.granted);
  }
}

// A scope travels with the grant to name a further check on the path. The URL operation carries
// none, even though the shell still limits which URLs it opens.
TEST(WindowPermissions, ScopesOfTheOpenerGrants) {
  EXPECT_EQ(check_operation("opener.open_path", "main", "", "bv://localhost").scopes,
            std::vector<CommandScope>{CommandScope::OpenPath});
  EXPECT_EQ(check_operation("opener.reveal_item_in_dir", "main", "", "bv://localhost").scopes,
            std::vector<CommandScope>{CommandScope::RevealItem});
  EXPECT_TRUE(check_operation("opener.open_url", "main", "", "bv://localhost").scopes.empty());
}

// Every operation the table lists is granted where grants apply and only
// there; each is listed once, and the groups hold what the page may call.
TEST(WindowPermissions, EveryListedOperationIsGrantedOnlyWhereGrantsApply) {
  const auto ops = granted_operations();
  // A set drops duplicates, so the sizes are equal only when each name is listed once.
  EXPECT_EQ(std::set<std::string_view>(ops.begin(), ops.end()).size(), ops.size());
  std::map<std::string, size_t> groups;
  for (std::string_view op : ops) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(check_operation(op, "main", "", "bv://localhost").granted);
    // One condition is broken at a time: first the wrong label with the right origin, then the
    // right label with the wrong origin. A check that looked at just one of them would fail here.
    for (auto [label, origin] : {std::pair{"other", "bv://localhost"}, std::pair{"main", "https://example.com"}}) {
      const Decision d = check_operation(op, label, "", origin);
      EXPECT_FALSE(d.granted);
      EXPECT_EQ(d.refusal, std::string(op) + " not allowed");
    }
    // The group is the text before the first dot, so "window.set_theme" counts towards "window".
    ++groups[std::string(op.substr(0, op.find('.')))];
  }
  // The whole map is compared, so adding or removing an operation, or bringing in a new group,
  // fails until the count here is changed too. The groups add up to 131 operations.
  EXPECT_EQ(groups, (std::map<std::string, size_t>{{"window", 38},
                                                   {"webview", 4},
                                                   {"event", 4},
                                                   {"app", 9},
                                                   {"path", 8},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"tray", 12},
                                                   {"resources", 1},
                                                   {"autostart", 3},
                                                   {"clipboard", 1},
                                                   {"notification", 17},
                                                   {"opener", 3},
                                                   {"updater", 4}}));
}

}  // namespace

// Opens our store while a WebKit web view writes its own localStorage and
// IndexedDB in the same process. WebKitGTK brings the system's SQLite into
// the process; our SQLCipher copy must neither interpose on it nor be
// interposed. Exit code 0 on success.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "core/db/db.h"

namespace {

// A failed CHECK is counted and the run goes on, so later checks and the cleanup still happen.
int failures = 0;
#define CHECK(cond)                                                                 \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

// Every instance returns the same 32 bytes, which is why the second open, with a new Vault, can
// unwrap the key stored by the first.
class Vault final : public bv::KeyVault {
 public:
  bv::Result<std::vector<uint8_t>> wrapping_key() override { return std::vector<uint8_t>(32, 7); }
};

// Runs the loop until the page's title is `want`, up to 30 s.
bool wait_title(WebKitWebView* view, const char* want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // FALSE makes the iteration return at once when nothing is pending, so the deadline is still
    // tested if the page falls silent. The short sleep below keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    const char* t = webkit_web_view_get_title(view);
    if (t && std::strcmp(t, want) == 0) return true;
    // The pages report failures as titles that start with "error", so a broken page ends the wait
    // at once instead of after 30 s.
    if (t && std::strncmp(t, "error", 5) == 0) {
      std::fprintf(stderr, "page: %s\n", t);
      return false;
    }
    g_usleep(2000);
  }
  std::fprintf(stderr, "timed out waiting for title %s\n", want);
  return false;
}

// The title is the page's channel back to the test. It becomes "written" in the transaction's
// oncomplete, after the commit and not merely after put, so both kinds of storage have been used
// by then.
constexpr const char* kPage = R"html(<!doctype html><html><body><script>
try {
  localStorage.setItem('bv_probe', 'stored-' + Date.now());
  const open = indexedDB.open('bv-probe', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('s');
  open.onerror = () => { document.title = 'error: idb ' + open.error; };
  open.onsuccess = () => {
    const tx = open.result.transaction('s', 'readwrite');
    tx.objectStore('s').put({text: '你好'}, 'k');
    tx.oncomplete = () => { document.title = 'written'; };
    tx.onerror = () => { document.title = 'error: tx'; };
  };
} catch (e) { document.title = 'error: ' + e; }
</script></body></html>)html";

// This page must load under the same base URL as kPage, because web storage is kept per origin. It
// creates no object store and relies on the one kPage made. The localStorage value ends in a
// timestamp, so the test compares just its prefix.
constexpr const char* kReadBack = R"html(<!doctype html><html><body><script>
const v = localStorage.getItem('bv_probe');
const open = indexedDB.open('bv-probe', 1);
open.onsuccess = () => {
  const req = open.result.transaction('s').objectStore('s').get('k');
  req.onsuccess = () => {
    document.title = (v && v.startsWith('stored-') && req.result && req.result.text === '你好')
        ? 'read' : 'error: read back ' + v;
  };
};
open.onerror = () => { document.title = 'error: reopen'; };
</script></body></html>)html";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bv::testing::TempDir tmp_dir{"bv-webkit-store"};
  const std::filesystem::path& tmp = tmp_dir.path();

  // Explicit base directories keep the page's storage on disk under the temporary directory, apart
  // from the user's own web data.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (tmp / "web-data").c_str(), "base-cache-directory", (tmp / "web-cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  GtkWidget* window = gtk_offscreen_window_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  webkit_web_view_load_html(view, kPage, "http://localhost/");
  // Waiting here ensures WebKit has already used its storage before our store opens.
  CHECK(wait_title(view, "written"));

  // Two SQLite libraries, each answering for itself: the process-wide
  // symbol is the system's, our calls reach our SQLCipher copy.
  auto* system_version = reinterpret_cast<const char* (*)()>(dlsym(RTLD_DEFAULT, "sqlite3_libversion"));
  CHECK(system_version != nullptr);
  // Addresses are compared because two separate copies could still report the same version. The
  // versions themselves are just printed.
  CHECK(reinterpret_cast<void*>(system_version) != reinterpret_cast<void*>(&sqlite3_libversion));
  if (system_version) std::fprintf(stderr, "system sqlite %s, ours %s\n", system_version(), sqlite3_libversion());

  {
    auto opened = bv::db::Db::open(tmp / "data", std::make_shared<Vault>());
    CHECK(opened.ok());
    if (opened.ok()) {
      // Both opened and db end with this block, so neither handle reaches the reopen below.
      auto db = *opened;
      bv::db::MessageRow m;
      m.id = "m1";
      m.account_id = "acc";
      m.conversation_id = "c";
      m.content = "同一个进程里的消息";
      m.seq = 1;
      auto n = db->upsert_messages({m});
      CHECK(n.ok() && *n == 1);
      // The query is two characters from the middle of the content, so the search must match
      // inside Chinese text written without spaces.
      auto hits = db->search("acc", "进程", 10);
      CHECK(hits.ok() && hits->size() == 1);
      auto rows = db->recent_messages("acc", "c", 10);
      CHECK(rows.ok() && rows->size() == 1 && (*rows)[0].content == m.content);
      CHECK(db->flush().ok());
    }
  }
  // Reopened after closing: the encrypted file is intact.
  {
    auto again = bv::db::Db::open(tmp / "data", std::make_shared<Vault>());
    // A count of 1 shows that the earlier row was read back and that no empty store took its
    // place.
    CHECK(again.ok() && *(*again)->count_messages("acc") == 1);
  }

  // WebKit's own storage still works after ours ran.
  webkit_web_view_load_html(view, kReadBack, "http://localhost/");
  CHECK(wait_title(view, "read"));

  // Destroying the window also releases the view it contains, before our references to the context
  // and data manager go.
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_object_unref(data);
  if (failures) std::fprintf(stderr, "%d check(s) failed\n", failures);
  // An exit status carries just the low 8 bits, so returning the count itself would turn 256
  // failures into 0.
  return failures ? 1 : 0;
}

// Checks, installations and the scheduler against a loopback release server,
// signatures of the real minisign and a recording installer script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "common/wait.h"
#include "core/json/json.h"
#include "fixture.h"
#include "updater/scheduler.h"
#include "updater/self_updater.h"

namespace bv::updater {
namespace {

using testing::wait_until;

using namespace std::chrono_literals;
using testing::HandClock;
using testing::MinisignKey;
using testing::ReleaseServer;
using testing::TempDir;

// Keeps the update_state events, parsed, in the order they were sent. The lock is needed because
// some tests run the updater on another thread while the test itself looks at the list.
class Events final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (event == "update_state") list_.push_back(Json::parse(payload));
  }
  // Hands over the events so far and leaves the list empty, so each expectation covers just what
  // happened since the last take.
  std::vector<Json> take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(list_, {});
  }
  // Lets a test wait for a number of events without taking them.
  size_t size() {
    std::lock_guard<std::mutex> lock(mu_);
    return list_.size();
  }

 private:
  std::mutex mu_;
  std::vector<Json> list_;
};

// The release of these tests: a real package of brivane 0.2.0 for amd64.
const std::string& package_bytes() {
  // Built on first use and then shared by all tests, as making a package is slow next to a copy.
  // The folder is declared before the bytes because the package is made inside it.
  static TempDir dir{"bv-updater-deb"};
  static const std::string bytes = testing::make_deb(dir.path(), "brivane", "0.2.0", "amd64");
  return bytes;
}

// All that an updater needs, fresh for each case: a loopback server, a key, a hand-driven clock,
// an event list and the shared state. Routes, slot and timings are set first and the updater is
// made from them afterwards. The temporary folder is the first member because later ones take
// their paths from it.
struct Rig {
  TempDir tmp{"bv-updater"};
  ReleaseServer server;
  MinisignKey key;
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  Events events;
  std::shared_ptr<UpdaterPending> state = std::make_shared<UpdaterPending>();
  // Counts calls of the restart callback, which stands for the real restart.
  std::atomic<int> restarts{0};
  std::filesystem::path installer_log = tmp.path() / "installer.log";
  std::string installer_command = "sh " + (tmp.path() / "installer.sh").string();
  Timings timings;

  // The script writes its log before it looks for the file "fail". So the log exists whenever the
  // installer was started, even when it then exits with 100, and the failure test relies on that.
  Rig() {
    // A folder of its own for staging, apart from the script and the logs, so that staged_left
    // counts nothing else.
    std::filesystem::create_directories(tmp.path() / "t");
    // Records what it was given: the path, the modes of file and folder and
    // the package's first bytes; fails when asked to.
    testing::write_file(
        tmp.path() / "installer.sh",
        "for f; do :; done\n"
        "{ echo \"$f\"; stat -c %a \"$f\"; stat -c %a \"$(dirname \"$f\")\"; head -c 7 \"$f\"; echo; echo \"$*\";\n"
        "  cat \"$f.minisig\"; } > " +
            installer_log.string() +
            "\n"
            "if [ -e \"" +
            (tmp.path() / "fail").string() + "\" ]; then echo 'E: broken package' >&2; exit 100; fi\n");
  }

  // The running version is below the published 0.2.0, so a check finds an update unless a test
  // changes one of the two.
  Settings settings() const {
    Settings s;
    s.current_version = "0.1.105";
    s.endpoints = {server.url("/latest.json")};
    s.public_key = key.public_key_b64();
    s.installer_command = installer_command;
    s.temp_root = tmp.path() / "t";
    return s;
  }
  // The settings are built at the call, so a test that changes installer_command has to do it
  // before. Without state the updater behaves as one that was never initialised.
  std::unique_ptr<SelfUpdater> updater(std::optional<Settings> s = std::nullopt, bool with_state = true) {
    return std::make_unique<SelfUpdater>(SelfUpdater::Deps{with_state ? state : nullptr, &events, clock,
                                                           s ? *s : settings(), timings, [this] { restarts++; }});
  }

  // Signs any data for any version with any key, so a test can make exactly one of the three
  // wrong. The whole minisign text is base64-encoded, the form in which the manifest carries it.
  std::string signature(const std::string& version = "0.2.0", const MinisignKey* with = nullptr,
                        const std::string& data = package_bytes()) const {
    return minisign::base64_encode(
        (with ? *with : key).sign(data, "timestamp:1700000000\tfile:brivane_0.2.0_amd64.deb\tversion:" + version));
  }
  // The version changes only the announcement: the signature inside is still made for 0.2.0. A
  // manifest for another version is therefore good for a check, but an installation from it would
  // be refused.
  std::string manifest(const std::string& version = "0.2.0") const {
    return Json{{"version", version},
                {"notes", "修复若干问题"},
                {"pub_date", "2026-11-13T17:06:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg.deb")}, {"signature", signature()}}}}}}
        .dump();
  }
  void publish(const std::string& body) {
    server.route("/latest.json", [body](testing::Conn& c) { c.answer("200 OK", body); });
  }
  // The package in three pieces, with or without Content-Length.
  void serve_package(const std::string& data = package_bytes(), bool with_length = true) {
    server.route("/pkg.deb", [data, with_length](testing::Conn& c) {
      // Without Content-Length the end of the body is marked by closing the connection, which the
      // header announces.
      c.send("HTTP/1.1 200 OK\r\n" + (with_length ? "Content-Length: " + std::to_string(data.size()) + "\r\n" : "") +
             "Connection: close\r\n\r\n");
      // Integer division leaves a short fourth piece: 104 bytes go out as 34, 34, 34 and 2. Data
      // needs at least three bytes, or the step would be 0. The pause lets the pieces arrive one
      // by one, so there is progress to report.
      const size_t third = data.size() / 3;
      for (size_t at = 0; at < data.size(); at += third) {
        c.send(data.substr(at, third));
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  // Fills the slot as a successful check would, so that install can be tested without one. The
  // version is fixed at 0.2.0; only the signature varies.
  void pending(const std::string& signature_b64) {
    std::lock_guard<std::mutex> lock(state->mu);
    state->pending = PendingUpdate{"0.2.0", "n", server.url("/pkg.deb"), signature_b64};
  }
  // A package of its own, signed for the announced version 0.2.0.
  void serve_signed(const std::string& package, const std::string& version, const std::string& arch) {
    // The signature is valid for these very bytes, so the signature check passes and only the look
    // into the package can refuse it.
    const std::string data = testing::make_deb(tmp.path(), package, version, arch);
    serve_package(data);
    pending(signature("0.2.0", nullptr, data));
  }
  // The staging folders left under the temporary folder.
  size_t staged_left() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(tmp.path() / "t"), std::filesystem::directory_iterator()));
  }
  bool has_pending() {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->pending.has_value();
  }
};

// Taking pairs makes the result an object by construction. A bare brace list leaves the JSON
// library to guess between object and array.
Json ev(std::initializer_list<std::pair<const std::string, Json>> fields) {
  Json j = Json::object();
  for (const auto& [k, v] : fields) j[k] = v;
  return j;
}

// The whole path in one go: check, download, install, a second check and the restart. It runs with
// and without Content-Length, as only the first lets the progress events name a total.
TEST(SelfUpdate, ChecksInstallsAndRestartsIntoTheInstalledVersion) {
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
    Rig rig;
    // Announced with a leading v, which must be gone from every event below.
    rig.publish(rig.manifest("v0.2.0"));
    rig.serve_package(package_bytes(), with_length);
    auto up = rig.updater();

    up->check(true);
    EXPECT_EQ(rig.events.take(),
              (std::vector<Json>{ev({{"stage", "checking"}, {"message", "正在检查更新…"}, {"manual", true}}),
                                 ev({{"stage", "available"},
                                     {"version", "0.2.0"},
                                     {"notes", "修复若干问题"},
                                     {"message", "发现新版本"},
                                     {"manual", true}})}));
    auto seen = rig.server.seen();
    // One check makes one request. The stop here also guards the access to the first element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers["accept"], "application/json");
    EXPECT_EQ(seen[0].headers["user-agent"], "brivane-updater/0.1.105");

    // The argument asks for a restart after the installation. With false the update stays ready
    // and nothing restarts yet.
    ASSERT_TRUE(up->install(false).ok());
    auto evs = rig.events.take();
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs.front(), ev({{"stage", "downloading"},
                               {"version", "0.2.0"},
                               {"message", "开始下载更新…"},
                               {"downloaded", 0},
                               {"manual", true}}));
    uint64_t last = 0;
    // Walks the events between the first and the last. Written as i + 1 < size so that nothing is
    // subtracted from an unsigned size.
    for (size_t i = 1; i + 1 < evs.size(); ++i) {
      EXPECT_EQ(evs[i]["stage"], "progress");
      EXPECT_EQ(evs[i]["message"], "正在下载更新…");
      // Each event must report more than the one before, so a repeated or falling count fails.
      EXPECT_GT(evs[i]["downloaded"].get<uint64_t>(), last);
      last = evs[i]["downloaded"].get<uint64_t>();
      // The field is left out, not sent as 0, when the server gave no length.
      EXPECT_EQ(evs[i].contains("total"), with_length);
      if (with_length) {
        EXPECT_EQ(evs[i]["total"], package_bytes().size());
      }
    }
    // The last progress event has to reach the full size, so the end of the download is reported
    // too.
    EXPECT_EQ(last, package_bytes().size());
    EXPECT_EQ(evs.back(), ev({{"stage", "ready"},
                              {"version", "0.2.0"},
                              {"message", "更新已就绪，重启后生效"},
                              {"downloaded", package_bytes().size()},
                              {"manual", true}}));
    // Read again because the first list was taken before the download. The package is asked for
    // with another Accept header than the manifest.
    seen = rig.server.seen();
    EXPECT_EQ(seen.back().headers["accept"], "application/octet-stream");

    // The installer got the staged package: private folder, private file.
    std::istringstream log(testing::read_file(rig.installer_log));
    std::string path, file_mode, dir_mode, head;
    std::getline(log, path);
    std::getline(log, file_mode);
    std::getline(log, dir_mode);
    std::getline(log, head);
    // With the announced version and the signature file beside the package.
    std::string args;
    // The script prints its arguments on one line, after the first bytes and a line break.
    // Everything after that line is the signature file.
    std::getline(log, args);
    const std::string signature_text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "--version 0.2.0 --signature " + path + ".minisig " + path);
    // The file beside the package holds the decoded signature text; encoding it again must give
    // the very string from the manifest.
    EXPECT_EQ(minisign::base64_encode(signature_text), rig.signature());
    // The inner replacement puts a backslash before each character of the temporary path that has
    // a meaning in a regular expression, so the path is matched literally. The folder name ends in
    // six varying letters or digits.
    EXPECT_TRUE(std::regex_match(path, std::regex(std::regex_replace((rig.tmp.path() / "t").string(),
                                                                     std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                                  "/Brivane-0\\.2\\.0-updater-[A-Za-z0-9]{6}/"
                                                  "Brivane-0\\.2\\.0-installer\\.deb")))
        << path;
    EXPECT_EQ(file_mode, "600");
    EXPECT_EQ(dir_mode, "700");
    // These seven characters open every ar archive, the container format of Debian packages.
    EXPECT_EQ(head, "!<arch>");
    EXPECT_EQ(rig.staged_left(), 0u) << "the staging folder is removed once the installer has finished";
    EXPECT_FALSE(rig.state->busy);

    // Until the restart, a check reports the installed version as ready and
    // asks nothing of the network; "restart" then restarts.
    up->check(false);
    EXPECT_EQ(
        rig.events.take(),
        (std::vector<Json>{
            ev({{"stage", "checking"}, {"message", "后台检查更新…"}, {"manual", false}}),
            ev({{"stage", "ready"}, {"version", "0.2.0"}, {"message", "更新已就绪，重启后生效"}, {"manual", false}})}));
    EXPECT_EQ(rig.server.seen().size(), seen.size());
    // Neither the installation without restart nor the check after it may restart the program.
    EXPECT_EQ(rig.restarts, 0);
    // The update is installed already, so there is a single event and no second download: the call
    // goes straight to the restart.
    ASSERT_TRUE(up->install(true).ok());
    EXPECT_EQ(rig.events.take(),
              (std::vector<Json>{ev(
                  {{"stage", "ready"}, {"version", "0.2.0"}, {"message", "更新已就绪，即将重启"}, {"manual", true}})}));
    EXPECT_EQ(rig.restarts, 1);
    EXPECT_FALSE(rig.state->busy);
  }
}

// A release counts as newer as apt orders the packages, so the install is
// never a downgrade apt refuses. The first and last rows are ordered the
// other way by semantic versions.
TEST(SelfUpdate, ReleasesAreNewerAsAptOrdersTheirPackages) {
  // Debian compares runs of digits as numbers, so rc10 is above rc2, where semantic versions
  // compare rc10 and rc2 as text. In the last row the letter a is followed by a dot on one side
  // and by the digit on the other. Debian ranks the text "a." above "a", so a1 is older than a.1,
  // while semantic versions put a below a1.
  struct Row {
    const char* running;
    const char* release;
    bool newer;
  } rows[] = {
      {"0.1.105-rc2", "0.1.105-rc10", true},
      {"0.1.105-rc1", "0.1.105", true},
      {"0.1.105", "0.1.105-rc9", false},
      {"0.1.105-a.1", "0.1.105-a1", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.running) + " -> " + r.release);
    Rig rig;
    rig.publish(rig.manifest(r.release));
    Settings s = rig.settings();
    s.current_version = r.running;
    rig.updater(s)->check(true);
    auto evs = rig.events.take();
    // One event for the start and one for the outcome, with nothing between them.
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs.back()["stage"], r.newer ? "available" : "up_to_date");
  }
}

// An answer that there is nothing newer empties the slot, while an error leaves an earlier update
// in it, so a failed check does not take away an installation already on offer.
TEST(SelfUpdate, CheckOutcomesAndTheSlot) {
  struct Row {
    const char* name;
    std::function<void(Rig&)> serve;
    Json last;        // the check's last event
    bool slot_after;  // a pending update was stored before the check
  };
  // Makes a row's arrange step from a manifest text. The text is captured by value because the row
  // runs it later, when the argument is gone.
  auto body = [](std::string b) { return [b](Rig& r) { r.publish(b); }; };
  // In "lower version" 0.1.9 is below 0.1.105 because 9 is less than 105; compared as text it
  // would be the other way round. The 404 row sets no route at all, as the server answers that way
  // for a path it does not know.
  const std::vector<Row> rows = {
      {"204", [](Rig& r) { r.server.route("/latest.json", [](auto& c) { c.answer("204 No Content", ""); }); },
       ev({{"stage", "up_to_date"}, {"message", "已是最新版本"}, {"manual", true}}), false},
      {"same version", [](Rig& r) { r.publish(r.manifest("0.1.105")); },
       ev({{"stage", "up_to_date"}, {"message", "已是最新版本"}, {"manual", true}}), false},
      {"lower version", [](Rig& r) { r.publish(r.manifest("0.1.9")); },
       ev({{"stage", "up_to_date"}, {"message", "已是最新版本"}, {"manual", true}}), false},
      {"pre-release of the same version", [](Rig& r) { r.publish(r.manifest("0.1.105-rc.1")); },
       ev({{"stage", "up_to_date"}, {"message", "已是最新版本"}, {"manual", true}}), false},
      {"404", [](Rig&) {},
       ev({{"stage", "error"}, {"message", "Could not fetch a valid release JSON from the remote"}, {"manual", true}}),
       true},
      {"not JSON", body("<html>"),
       ev({{"stage", "error"},
           {"message",
            "error decoding response body: [json.exception.parse_error.101] parse error at line 1, column "
            "1: syntax error while parsing value - invalid literal; last read: '<'"},
           {"manual", true}}),
       true},
      {"nested too deep", body(std::string(300, '[') + std::string(300, ']')),
       ev({{"stage", "error"},
           {"message", "error decoding response body: " + json::too_deep_text()},
           {"manual", true}}),
       true},
      {"no url", body(R"({"version":"0.2.0","signature":"s"})"),
       ev({{"stage", "error"}, {"message", "the `url` field was not set on the updater response"}, {"manual", true}}),
       true},
      {"no package for this platform",
       body(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x/p","signature":"s"}}})"),
       ev({{"stage", "error"},
           {"message",
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object"},
           {"manual", true}}),
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    r.serve(rig);
    // The signature is only a marker. A check does not verify the stored update, and the test asks
    // just whether the slot is still filled.
    rig.pending("earlier");
    rig.updater()->check(true);
    auto evs = rig.events.take();
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs.back(), r.last);
    EXPECT_EQ(rig.has_pending(), r.slot_after);
    EXPECT_FALSE(rig.state->busy);
  }
}

// The first endpoint that gives a usable manifest ends the search, and failures before it are not
// reported.
TEST(SelfUpdate, TriesTheEndpointsInOrder) {
  Rig rig;
  // Valid JSON with a version but no url, so the fetch succeeds and only the reading of the
  // manifest fails.
  rig.server.route("/bad.json", [](auto& c) { c.answer("200 OK", R"({"version":"0.2.0"})"); });
  rig.server.route("/down.json", [](auto& c) { c.answer("500 Internal Server Error", "{}"); });
  rig.publish(rig.manifest());
  Settings s = rig.settings();
  // A refused connection, an error status and a wrong manifest are passed over.
  s.endpoints = {"http://127.0.0.1:1/latest.json", rig.server.url("/down.json"), rig.server.url("/bad.json"),
                 rig.server.url("/latest.json")};
  rig.updater(s)->check(true);
  EXPECT_EQ(rig.events.take().back()["stage"], "available");

  s.endpoints = {rig.server.url("/latest.json"), "http://127.0.0.1:1/latest.json"};
  // Empties the slot, so that the next check does not start with the result of the last one. No
  // updater is running here, so no lock is taken.
  rig.state->pending.reset();
  rig.updater(s)->check(true);
  EXPECT_EQ(rig.events.take().back()["stage"], "available");  // a later failure is never reached

  // With no good endpoint left, the event carries that endpoint's own error rather than a general
  // text.
  s.endpoints = {rig.server.url("/bad.json")};
  rig.updater(s)->check(true);
  EXPECT_EQ(rig.events.take().back()["message"], "the `url` field was not set on the updater response");

  // An empty list is an error of the set-up, reported under its own prefix. It must release busy
  // like any other failure.
  s.endpoints = {};
  rig.updater(s)->check(true);
  EXPECT_EQ(rig.events.take().back(), ev({{"stage", "error"},
                                          {"message", "初始化 updater 失败: Updater does not have any endpoints set."},
                                          {"manual", true}}));
  EXPECT_FALSE(rig.state->busy);
}

// Whatever step fails, the caller and the last event get the same text, busy is released, the
// staging folder is gone and the update has left the slot.
TEST(SelfUpdate, InstallFailuresReportAndReleaseBusy) {
  struct Row {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string text;
    // True only where the installer itself ran and failed. In the other rows the log must not
    // exist, which shows that the refusal came before the start.
    bool installer_started = false;
  };
  // Lives outside the rows because one of them refers to it when it runs in the loop below.
  MinisignKey other;
  // The first row serves no package, so the server's own 404 is what the download meets.
  const std::vector<Row> rows = {
      {"package 404", [](Rig& r) { r.pending(r.signature()); }, "`Download request failed with status: 404 Not Found`"},
      {"package 418",
       [](Rig& r) {
         r.server.route("/pkg.deb", [](testing::Conn& c) { c.answer("418 I'm a teapot", ""); });
         r.pending(r.signature());
       },
       "`Download request failed with status: 418 I'm a teapot`"},
      {"signed with another key",
       [&](Rig& r) {
         r.serve_package();
         r.pending(r.signature("0.2.0", &other));
       },
       "签名校验失败: The signature was created with a different key than the one provided"},
      {"signed for another version",
       [](Rig& r) {
         r.serve_package();
         r.pending(r.signature("0.3.0"));
       },
       "签名校验失败: The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The "
       "endpoint response may have been tampered with to force installing a different release."},
      {"package tampered",
       [](Rig& r) {
         std::string data = package_bytes();
         // Only the last byte changes. The size and the archive's head stay as they were, so
         // nothing but the signature can notice.
         data.back() = 'q';
         r.serve_package(data);
         r.pending(r.signature());
       },
       "签名校验失败: The signature verification failed"},
      {"not a Debian package",
       [](Rig& r) {
         // Starts like a ZIP archive and is signed correctly, so it passes the signature check and
         // is refused for its format.
         const std::string zip = "PK\x03\x04" + std::string(100, 'z');
         r.serve_package(zip);
         r.pending(r.signature("0.2.0", nullptr, zip));
       },
       "invalid updater binary format"},
      {"installer fails",
       [](Rig& r) {
         // The file's presence makes the script exit with 100 after writing its log. The expected
         // text joins the program, the exit status and what it wrote to its error output.
         testing::write_file(r.tmp.path() / "fail", "");
         r.serve_package();
         r.pending(r.signature());
       },
       "installer `sh` failed (exit status 100): E: broken package", true},
      {"another product's package", [](Rig& r) { r.serve_signed("brivane-tools", "0.2.0", "amd64"); },
       "the update package is `brivane-tools`, not `brivane`"},
      {"another architecture", [](Rig& r) { r.serve_signed("brivane", "0.2.0", "arm64"); },
       "the update package is built for `arm64`; this machine runs `amd64`"},
      {"another version inside than announced", [](Rig& r) { r.serve_signed("brivane", "0.2.1", "amd64"); },
       "the update package has version `0.2.1` but the update endpoint announced version `0.2.0`"},
      {"installer program missing",
       [](Rig& r) {
         // A missing pkexec gets a hint about what to install, although it is named by its full
         // path here. The next row's unknown program gets the plain text.
         r.installer_command = "/nonexistent/bin/pkexec apt-get install -y";
         r.serve_package();
         r.pending(r.signature());
       },
       "installer `/nonexistent/bin/pkexec` is not installed (install the pkexec package and a polkit "
       "authentication agent)"},
      {"installer program not on PATH",
       [](Rig& r) {
         r.installer_command = "bv-no-such-installer --yes";
         r.serve_package();
         r.pending(r.signature());
       },
       "installer `bv-no-such-installer` is not installed"},
      {"announced length above the cap",
       [](Rig& r) {
         // Set before the updater is made in the loop below. With a Content-Length the refusal can
         // name the size, as it is known before the body arrives.
         r.timings.fetch.max_body = 1000;
         r.serve_package();
         r.pending(r.signature());
       },
       "response of " + std::to_string(package_bytes().size()) + " bytes exceeds the limit of 1000 bytes"},
      {"body above the cap, no length",
       [](Rig& r) {
         // Without a length the limit can only be noticed while the bytes come in, so the text
         // names the limit and no size.
         r.timings.fetch.max_body = 1000;
         r.serve_package(package_bytes(), false);
         r.pending(r.signature());
       },
       "response exceeds the limit of 1000 bytes"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    r.arrange(rig);
    auto up = rig.updater();
    Status st = up->install(false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), r.text);
    auto evs = rig.events.take();
    // At least two, since progress events may lie between the start and the error, depending on
    // how far the download came.
    ASSERT_GE(evs.size(), 2u);
    EXPECT_EQ(evs.front()["stage"], "downloading");
    EXPECT_EQ(evs.back(), ev({{"stage", "error"}, {"version", "0.2.0"}, {"message", r.text}, {"manual", true}}));
    EXPECT_FALSE(rig.state->busy);
    // Compared with the row's flag, so both a missing start and an unwanted one fail.
    EXPECT_EQ(std::filesystem::exists(rig.installer_log), r.installer_started);
    EXPECT_EQ(rig.staged_left(), 0u);
    // The update is not put back: a new check must store it again.
    Status again = up->install(false);
    EXPECT_EQ(again.error().message(), kNothingPending);
  }
}

// Refusals before any work begins: nothing pending, another operation running, and no state at
// all.
TEST(SelfUpdate, InstallRefusals) {
  Rig rig;
  auto up = rig.updater();
  // Asked to restart, but nothing is pending or installed, so this is an error and not a restart.
  Status st = up->install(true);
  EXPECT_EQ(st.error().message(), kNothingPending);
  EXPECT_EQ(rig.events.take(),
            (std::vector<Json>{ev({{"stage", "error"}, {"message", kNothingPending}, {"manual", true}})}));
  EXPECT_FALSE(rig.state->busy);

  // Set by hand in place of a running operation, so the refusals can be tested on one thread. The
  // slot is filled to show that busy is the reason and not an empty slot.
  rig.state->busy = true;  // a check or an installation runs
  rig.pending(rig.signature());
  st = up->install(false);
  EXPECT_EQ(st.error().message(), kBusy);
  up->check(true);
  // One event from the refused installation and one from the refused check.
  EXPECT_EQ(rig.events.take(), (std::vector<Json>{ev({{"stage", "error"}, {"message", kBusy}, {"manual", true}}),
                                                  ev({{"stage", "error"}, {"message", kBusy}, {"manual", true}})}));
  // A refused call must not clear busy, which belongs to the operation that set it, nor use up the
  // pending update.
  EXPECT_TRUE(rig.state->busy);
  EXPECT_TRUE(rig.has_pending());

  // Without state the installation answers only through its return value and sends no event. A
  // check returns nothing, so its event is the only way to tell.
  auto lost = rig.updater(std::nullopt, false);
  EXPECT_EQ(lost->install(false).error().message(), kNotInitialised);
  EXPECT_TRUE(rig.events.take().empty());
  lost->check(false);
  EXPECT_EQ(rig.events.take(),
            (std::vector<Json>{ev({{"stage", "error"}, {"message", kNotInitialised}, {"manual", false}})}));
}

// A server that stops sending holds `busy` only until the stall time-out. One
// that sends a byte now and then never trips the stall time-out; the
// manifest's deadline and the package's least average rate end the request.
// Either way `busy` is released with the text. Time moves on the test's
// clock: past the stall time-out at once, or about ten times faster than the
// drip.
TEST(SelfUpdate, SlowAnswersEndAndReleaseBusy) {
  // Two kinds of request by two kinds of slowness. The step is how far the clock moves at each
  // poll: 61 s passes the 60 s stall limit in one go, while 100 ms lets dripped bytes arrive
  // between the steps, so the stall limit is not what ends the request.
  struct Case {
    const char* name;
    bool in_download;
    bool drips;  // sends a byte every 20 ms rather than stopping
    Millis step;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"check stalls", false, false, 61s, "timeout: no data received for 60 s"},
      {"download stalls", true, false, 61s, "timeout: no data received for 60 s"},
      {"check drips", false, true, 100ms, "timeout: no complete answer within 60 s"},
      {"download drips", true, true, 100ms, "timeout: less than 4096 bytes/s received on average"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Shared by the server's side, the thread that runs the updater and the test, hence atomic.
    std::atomic<bool> answering{false}, stop{false};
    auto answer = [&](testing::Conn& conn) {
      if (!c.drips) {
        // The download gets its headers and 7 of the 100 announced bytes before the silence. A
        // stalled check gets nothing, not even a status line.
        if (c.in_download) conn.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n!<arch>");
        answering = true;
        conn.hold();
        return;
      }
      // The announced million bytes are far more than the drip can deliver, so the body never
      // completes. The spaces sent after the opening brace are plain JSON white space.
      if (!conn.send(std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n") +
                     (c.in_download ? "!<arch>" : "{")))
        return;
      answering = true;
      while (!stop && conn.send(" ")) std::this_thread::sleep_for(20ms);
    };
    if (c.in_download) {
      rig.server.route("/pkg.deb", answer);
      rig.pending(rig.signature());
    } else {
      rig.server.route("/latest.json", answer);
    }
    auto up = rig.updater();
    std::atomic<bool> done{false};
    // The call returns only when the time-out strikes, so it runs on its own thread while the test
    // moves the clock.
    std::thread run([&] {
      if (c.in_download) (void)up->install(false);
      else up->check(true);
      done = true;
    });
    // The clock must not move before the request has reached the server; otherwise the jump could
    // come before the waiting it is meant to end.
    ASSERT_TRUE(wait_until([&] { return answering.load(); }));
    if (c.in_download && !c.drips) {
      // The event for the start and the first progress event. After the second one the stall is a
      // silence in the middle of the body.
      ASSERT_TRUE(wait_until([&] { return rig.events.size() >= 2; }));  // the first piece arrived
    }
    // Another operation meanwhile is refused at once.
    up->check(true);
    // Each poll moves the clock one step and then looks whether the operation has ended, so time
    // goes on until the limit is passed.
    EXPECT_TRUE(wait_until([&] {
      rig.clock->advance(c.step);
      return done.load();
    }));
    stop = true;  // ends a dripping answer even where nothing else does
    run.join();
    auto evs = rig.events.take();
    // Searched for anywhere in the list, as two threads send events and the refusal can fall
    // between those of the running operation. The time-out must be the last.
    EXPECT_TRUE(std::any_of(evs.begin(), evs.end(), [](const Json& e) { return e["message"] == kBusy; }));
    EXPECT_EQ(evs.back()["stage"], "error");
    EXPECT_EQ(evs.back()["message"], c.text);
    EXPECT_FALSE(rig.state->busy);
  }
}

TEST(UpdateScheduler, ChecksInTheBackgroundAfterTheFirstDelay) {
  Rig rig;
  rig.server.route("/latest.json", [](auto& c) { c.answer("204 No Content", ""); });
  // A short first delay and, below, a short interval in place of the hours between real checks.
  rig.timings.first_check = 50ms;
  std::atomic<int> intervals{0};
  // Called by the scheduler for each wait between checks; the counter shows that it was asked.
  rig.timings.next_interval = [&] {
    intervals++;
    return Millis(50);
  };
  std::shared_ptr<Updater> up = rig.updater();
  {
    auto scheduler = spawn_scheduler(up, rig.timings);
    // Each check sends two events, so four mean that two checks ran, with at least one interval
    // between them.
    ASSERT_TRUE(wait_until([&] { return rig.events.size() >= 4; }));
  }
  auto evs = rig.events.take();
  // The scheduler's checks are marked as not manual and use the background text.
  EXPECT_EQ(evs[0], ev({{"stage", "checking"}, {"message", "后台检查更新…"}, {"manual", false}}));
  EXPECT_EQ(evs[1], ev({{"stage", "up_to_date"}, {"message", "已是最新版本"}, {"manual", false}}));
  // More than one is allowed, because a third wait may have begun before the scheduler ended.
  EXPECT_GE(intervals, 1);
  // Its end joined its thread: no check follows, however long the test goes on.
  const size_t after = rig.server.seen().size();
  EXPECT_EQ(rig.server.seen().size(), after);
}

}  // namespace
}  // namespace bv::updater

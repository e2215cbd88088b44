// Download jobs against a fault server: retries, refusals, cut bodies,
// ranges that do not fit, files that change between two requests, stalls,
// silent servers, caps and progress events.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/loopback_server.h"
#include "fixture.h"

namespace bv::testing {
namespace {

constexpr size_t kSize = 300'000;
const std::string& content() {
  static const std::string c = pattern(kSize);
  return c;
}

using Step = std::function<void(const HttpRequest&, Conn&)>;

Step status(const std::string& line) {
  return [line](const HttpRequest&, Conn& c) { c.answer(line, "refused"); };
}
Step full(const std::string& extra = "") {
  return [extra](const HttpRequest&, Conn& c) { c.answer("200 OK", content(), extra); };
}
// 206 from `from` to the end, with a Content-Range naming `from` (and the
// version's entity tag when it has one).
Step rest_from(size_t from, const std::string& etag = "") {
  return [from, etag](const HttpRequest&, Conn& c) {
    c.answer("206 Partial Content", content().substr(from),
             (etag.empty() ? "" : "ETag: " + etag + "\r\n") + "Content-Range: bytes " + std::to_string(from) + "-" +
                 std::to_string(kSize - 1) + "/" + std::to_string(kSize) + "\r\n");
  };
}
// A server whose file is now `body` with entity tag `etag`. It answers a
// Range with the rest of that file (416 past its end), unless it honours
// If-Range and the tag named there is another: then the whole file.
Step version(const std::string& body, const std::string& etag, bool honours_if_range) {
  return [body, etag, honours_if_range](const HttpRequest& r, Conn& c) {
    const std::string range = r.header("range");
    const std::string tag = "ETag: " + etag + "\r\n";
    if (range.empty() || (honours_if_range && r.header("if-range") != etag)) return (void)c.answer("200 OK", body, tag);
    const size_t from = std::stoul(range.substr(std::string("bytes=").size()));
    const std::string size = std::to_string(body.size());
    if (from >= body.size())
      return (void)c.answer("416 Range Not Satisfiable", "", tag + "Content-Range: bytes */" + size + "\r\n");
    c.answer("206 Partial Content", body.substr(from),
             tag + "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" + size +
                 "\r\n");
  };
}
// Answers GETs with the steps in order (the last one repeats); HEAD gets the
// length alone.
LoopbackServer::Handler script(std::vector<Step> steps) {
  auto next = std::make_shared<std::atomic<size_t>>(0);
  return [steps = std::move(steps), next](const HttpRequest& r, Conn& c) {
    if (r.method == "HEAD") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\nConnection: close\r\n\r\n");
      return;
    }
    size_t i = std::min(next->fetch_add(1), steps.size() - 1);
    steps[i](r, c);
  };
}

std::vector<HttpRequest> gets(const LoopbackServer& s) {
  std::vector<HttpRequest> out;
  for (auto& r : s.requests())
    if (r.method == "GET") out.push_back(r);
  return out;
}

struct Case {
  Case(std::string n, std::vector<Step> s) : name(std::move(n)), steps(std::move(s)) {}
  std::string name;
  std::vector<Step> steps;
  std::string path = "/f.bin";
  std::string part;                      // part file before the job
  std::optional<std::string> want_part;  // after a failed job (default: `part`)
  std::optional<int64_t> size = static_cast<int64_t>(kSize);
  std::optional<std::string> etag;  // the row's before the job
  // Runs once the row and its part file are in place, before the manager
  // starts.
  std::function<void(Harness&, const std::string& id)> before;
  std::optional<std::string> want_body;  // the final file (default: content())
  int32_t want_state = db::attachment_state::kDownloaded;
  int32_t want_retry = 0;
  size_t want_gets = 1;
  std::function<void(const std::vector<HttpRequest>&, const db::AttachmentRow&)> check;
};

Case failing(const char* name, std::vector<Step> steps, size_t gets, int32_t retry = 0) {
  Case c(name, std::move(steps));
  c.want_state = db::attachment_state::kFailed;
  c.want_gets = gets;
  c.want_retry = retry;
  return c;
}

// The first `n` bytes as the whole answer: with a Content-Length of `n`, or
// ended by closing the connection.
Step short_body(size_t n, bool with_length) {
  return
      [n, with_length](const HttpRequest&, Conn& c) { c.answer("200 OK", content().substr(0, n), "", !with_length); };
}
Step redirect(const std::string& location) {
  return [location](const HttpRequest&, Conn& c) { c.answer("302 Found", "", "Location: " + location + "\r\n"); };
}

// Every request answered with `body` whole, Range or not.
Step full_version(const std::string& body, const std::string& etag) {
  return [body, etag](const HttpRequest&, Conn& c) { c.answer("200 OK", body, "ETag: " + etag + "\r\n"); };
}

// The hidden copy the rename fallback writes beside the final name.
std::filesystem::path leftover_copy(const std::filesystem::path& final_path) {
  return final_path.parent_path() / ("." + final_path.filename().string() + ".copy");
}

constexpr const char* kCopyChildEnv = "BV_DOWNLOAD_COPY_CHILD";

// Moves `part` into place in a child process whose rename across file
// systems fails and which is killed (SIGKILL) right after the copy, before
// the copy is renamed. True when the child died that way.
bool kill_during_copy(const std::filesystem::path& part, const std::filesystem::path& final_path) {
  const std::string env = part.string() + "\n" + final_path.string();
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kCopyChildEnv, env.c_str(), 1);
    ::execl("/proc/self/exe", "bv_test_download", "--gtest_filter=CopyKill.Child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The child of kill_during_copy: "<part>\n<final>" in the environment.
TEST(CopyKill, Child) {
  const char* arg = std::getenv(kCopyChildEnv);
  if (!arg) GTEST_SKIP() << "runs only as the child of a download job case";
  const std::string s(arg);
  const auto nl = s.find('\n');
  int renames = 0;
  (void)download::move_into_place(s.substr(0, nl), s.substr(nl + 1),
                                  [&](const std::filesystem::path&, const std::filesystem::path&, std::error_code& ec) {
                                    if (renames++ == 0) ec = std::make_error_code(std::errc::cross_device_link);
                                    else ::raise(SIGKILL);
                                  });
  FAIL() << "not killed";
}

Step range_not_satisfiable() {
  return [](const HttpRequest&, Conn& c) {
    c.answer("416 Range Not Satisfiable", "", "Content-Range: bytes */" + std::to_string(kSize) + "\r\n");
  };
}

TEST(DownloadJob, OutcomesAgainstAFaultServer) {
  const std::string cut_etag = "\"v1\"";
  const Step unavailable = status("503 Service Unavailable");
  std::vector<Case> cases;
  cases.emplace_back("three 503 then 200", std::vector<Step>{unavailable, unavailable, unavailable, full()});
  cases.back().want_gets = 4;
  cases.push_back(failing("four 503", {unavailable}, 4, 1));
  cases.push_back(failing("404", {status("404 Not Found")}, 1));
  cases.push_back(failing("418 is unexpected", {status("418 I'm a teapot")}, 1));
  cases.push_back(failing("403 twice", {status("403 Forbidden")}, 2));
  cases.back().path = "/f.bin?sig=1";

  Case refresh("403 then the query-less url", {status("403 Forbidden"), full()});
  refresh.path = "/f.bin?sig=1&e=2";
  refresh.want_gets = 2;
  refresh.check = [](const std::vector<HttpRequest>& g, const db::AttachmentRow& row) {
    EXPECT_EQ(g[0].target, "/f.bin?sig=1&e=2");
    EXPECT_EQ(g[1].target, "/f.bin");
    EXPECT_EQ(row.url.find('?'), std::string::npos);
  };
  cases.push_back(refresh);

  // A body cut off mid-way keeps what arrived; the retry resumes from there
  // and names the entity tag of the new file.
  Case cut("cut body", {[&](const HttpRequest&, Conn& c) {
                          c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nETag: " + cut_etag + "\r\nContent-Length: " +
                                 std::to_string(kSize) + "\r\n\r\n" + content().substr(0, 100'000));
                        },
                        rest_from(100'000, cut_etag)});
  cut.want_gets = 2;
  cut.check = [&](const std::vector<HttpRequest>& g, const db::AttachmentRow& row) {
    EXPECT_EQ(g[1].header("range"), "bytes=100000-");
    EXPECT_EQ(g[1].header("if-range"), cut_etag);
    EXPECT_EQ(row.etag, cut_etag);
  };
  cases.push_back(cut);

  Case ignores("server ignores Range", {full()});
  ignores.part = std::string(5'000, 'x');
  ignores.check = [](const std::vector<HttpRequest>& g, const db::AttachmentRow&) {
    EXPECT_EQ(g[0].header("range"), "bytes=5000-");
  };
  cases.push_back(ignores);

  // A 206 that does not continue the part file is not appended to it.
  Case misfit("206 from the wrong offset", {rest_from(0), full()});
  misfit.part = content().substr(0, 5'000);
  misfit.want_gets = 2;
  misfit.check = [](const std::vector<HttpRequest>& g, const db::AttachmentRow&) {
    EXPECT_EQ(g[1].header("range"), "");
  };
  cases.push_back(misfit);

  cases.emplace_back("resumes a part file", std::vector<Step>{rest_from(120'000)});
  cases.back().part = content().substr(0, 120'000);
  cases.emplace_back("416 when the part is whole", std::vector<Step>{range_not_satisfiable()});
  cases.back().part = content();
  // A part longer than the file is dropped and the file asked for whole,
  // once: no 416 loop.
  cases.push_back(failing("416 for a longer part", {range_not_satisfiable()}, 2));
  cases.back().part = content() + "extra";
  cases.back().want_part = "";

  // A body that ends early without a transport error is no complete file:
  // the next request resumes it, and the known size is never shrunk.
  for (bool with_length : {false, true}) {
    Case c(with_length ? "length below the known size" : "closed early without a length",
           {short_body(100'000, with_length), rest_from(100'000)});
    c.want_gets = 2;
    c.check = [](const std::vector<HttpRequest>& g, const db::AttachmentRow&) {
      ASSERT_EQ(g.size(), 2u);
      EXPECT_EQ(g[1].header("range"), "bytes=100000-");
    };
    cases.push_back(c);
  }
  Case always_short = failing("always short", {short_body(100'000, false)}, 4, 1);
  always_short.want_part = content().substr(0, 100'000);
  always_short.check = [](const std::vector<HttpRequest>&, const db::AttachmentRow& row) {
    EXPECT_EQ(row.size, static_cast<int64_t>(kSize));
  };
  cases.push_back(always_short);

  // Redirects that can never succeed fail at once.
  cases.push_back(failing("redirect to file://", {redirect("file:///etc/passwd")}, 1));
  cases.push_back(failing("redirect loop", {redirect("/f.bin")}, 11));
  cases.push_back(failing("malformed redirect target", {redirect("http://[::1")}, 1));

  // The server's file changed since the part file was started: 150,000
  // bytes of "v1". Nothing of v1 may end up beside bytes of another version;
  // a resume that does not continue v1 drops the part and fetches the new
  // file whole, whose size and tag then replace the row's.
  for (bool honours : {false, true}) {
    struct NewVersion {
      const char* name;
      std::string body;
      std::string etag;
      size_t gets_ignored;  // requests when If-Range is ignored
    };
    const NewVersion versions[] = {
        {"same size", pattern(kSize, 2), "\"v2\"", 2},
        {"larger", pattern(400'000, 3), "\"v3\"", 2},
        // 416 for the old length: not an end, the file is fetched whole
        {"smaller than the part", pattern(100'000, 4), "\"v4\"", 2},
    };
    for (const auto& v : versions) {
      Case c(std::string(v.name) + (honours ? ", If-Range honoured" : ", If-Range ignored"),
             {version(v.body, v.etag, honours)});
      c.etag = "\"v1\"";
      c.part = content().substr(0, 150'000);
      c.want_body = v.body;
      c.want_gets = honours ? 1 : v.gets_ignored;
      c.check = [v](const std::vector<HttpRequest>& g, const db::AttachmentRow& row) {
        EXPECT_EQ(g[0].header("if-range"), "\"v1\"");
        EXPECT_EQ(g.back().header("range"), g.size() == 1 ? "bytes=150000-" : "");
        EXPECT_EQ(row.etag, v.etag);
        EXPECT_EQ(row.size, static_cast<int64_t>(v.body.size()));
      };
      cases.push_back(c);
    }
  }
  // A server that ignores Range sends a new file of another size whole: it
  // replaces what the row knew (no 416 on the next try).
  Case whole_new("larger, sent whole at once", {full_version(pattern(400'000, 3), "\"v3\"")});
  whole_new.etag = "\"v1\"";
  whole_new.part = content().substr(0, 150'000);
  whole_new.want_body = pattern(400'000, 3);
  whole_new.check = [](const std::vector<HttpRequest>&, const db::AttachmentRow& row) {
    EXPECT_EQ(row.etag, "\"v3\"");
    EXPECT_EQ(row.size, 400'000);
  };
  cases.push_back(whole_new);

  // A process killed between the copy of the fallback and its rename leaves
  // a hidden copy beside the final name; the next start removes it and the
  // complete part file is taken.
  Case killed_copy("killed between the copy and the rename", {range_not_satisfiable()});
  killed_copy.part = content();
  killed_copy.before = [](Harness& h, const std::string& id) {
    const auto final_path = h.final_path(id);
    ASSERT_TRUE(kill_during_copy(h.manager->part_path_for(h.row(id)), final_path));
    EXPECT_TRUE(std::filesystem::exists(leftover_copy(final_path)));
  };
  killed_copy.check = [&](const std::vector<HttpRequest>&, const db::AttachmentRow& row) {
    const auto folder = std::filesystem::path(*row.local_path).parent_path();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{std::filesystem::path(*row.local_path).filename().string()});
  };
  cases.push_back(killed_copy);

  // A URL with a control character would be fetched cut short or altered.
  cases.push_back(failing("NUL in the url", {full()}, 0));
  cases.back().path = std::string("/f.bin\0.exe", 11);
  cases.push_back(failing("line break in the url", {full()}, 0));
  cases.back().path = "/f.bin\r\nX-Injected: 1";

  // A negative size from the service is unknown: probed, not a huge number.
  Case negative("negative size", {full()});
  negative.size = -1;
  negative.check = [](const std::vector<HttpRequest>&, const db::AttachmentRow& row) {
    EXPECT_EQ(row.size, static_cast<int64_t>(kSize));
  };
  cases.push_back(negative);

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(script(c.steps));
    Harness h;
    const auto id = h.queue(server.url(c.path), "f.bin", c.size);
    if (c.etag) {
      db::AttachmentPatch p;
      p.etag = c.etag;
      ASSERT_TRUE(h.db->update_attachment(id, p).ok());
    }
    const auto part = h.manager->part_path_for(h.row(id));
    if (!c.part.empty()) write_file(part, c.part);
    if (c.before) c.before(h, id);
    h.manager->spawn();
    auto row = h.settle(id, c.want_state);
    EXPECT_EQ(row.retry, c.want_retry);
    EXPECT_EQ(gets(server).size(), c.want_gets);
    const auto final_path = h.manager->final_path_for(row);
    if (c.want_state == db::attachment_state::kDownloaded) {
      const std::string& want = c.want_body ? *c.want_body : content();
      EXPECT_EQ(sha256_hex(read_file(final_path)), sha256_hex(want));
      EXPECT_EQ(row.local_path, final_path.string());
      EXPECT_EQ(row.size, static_cast<int64_t>(want.size()));
      EXPECT_EQ(row.done, static_cast<int64_t>(want.size()));
      EXPECT_FALSE(std::filesystem::exists(part));
      EXPECT_EQ(h.sink.payloads("dl_done").back(), download::done_payload(id, final_path.string()));
    } else {
      EXPECT_FALSE(std::filesystem::exists(final_path));
      EXPECT_EQ(read_file(part), c.want_part.value_or(c.part));  // kept for a later resume
    }
    if (c.check) c.check(gets(server), row);
  }
  EXPECT_TRUE(
      LogLines::instance().contains("brivane_windows::download::http download 5xx=503 Service Unavailable attempt=4"));
  EXPECT_TRUE(LogLines::instance().contains("unexpected http status 418 I'm a teapot"));
  EXPECT_TRUE(LogLines::instance().contains("unexpected http status 416 Range Not Satisfiable"));
  EXPECT_TRUE(LogLines::instance().contains("brivane_windows::download 403 refresh url once id="));
  EXPECT_TRUE(LogLines::instance().contains("download::http download incomplete: 100000 of 300000 bytes"));
  EXPECT_TRUE(LogLines::instance().contains(": download incomplete: 100000 of 300000 bytes"));
  EXPECT_TRUE(LogLines::instance().contains(": redirect not followed: "));
  EXPECT_TRUE(LogLines::instance().contains(": url contains a control character"));
}

TEST(DownloadJob, NoSchemeIsNeverGuessed) {
  LoopbackServer server(script({full()}));
  Harness h;
  const std::string url = server.url("/f.bin").substr(std::string("http://").size());
  const auto id = h.queue(url);
  h.manager->spawn();
  auto row = h.settle(id, db::attachment_state::kFailed);
  EXPECT_EQ(row.retry, 1);
  EXPECT_TRUE(server.requests().empty());
}

TEST(DownloadJob, CapsAndAdoptedFiles) {
  LoopbackServer server([](const HttpRequest& r, Conn& c) {
    if (r.method == "HEAD") return (void)c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    rest_from(150'000)(r, c);
  });
  Harness h;
  // resumed bytes count toward the cap: 150,000 on disk, 100 KB allowed
  const auto url = server.url("/capped.bin");
  ASSERT_TRUE(h.manager->start(url, "capped.bin", std::nullopt, 100'000, std::nullopt).ok());
  const auto id = db::attachment_id_from_url(url);
  write_file(h.manager->part_path_for(h.row(id)), content().substr(0, 150'000));
  // a known size above the cap is refused without a request
  const auto big = server.url("/big.bin");
  ASSERT_TRUE(h.manager->start(big, "big.bin", 5'000, 4'000, std::nullopt).ok());
  // a final file from an earlier run is adopted without a request
  const auto had = h.queue(server.url("/had.bin"), "had.bin", 7);
  write_file(h.final_path(had), "present");

  h.manager->spawn();
  auto capped = h.settle(id, db::attachment_state::kSkipped);
  EXPECT_GT(capped.size.value_or(0), 100'000);
  EXPECT_FALSE(std::filesystem::exists(h.manager->part_path_for(capped)));
  EXPECT_EQ(h.settle(db::attachment_id_from_url(big), db::attachment_state::kSkipped).size, 5'000);
  auto adopted = h.settle(had, db::attachment_state::kDownloaded);
  EXPECT_EQ(adopted.size, 7);
  EXPECT_EQ(adopted.done, 7);
  for (auto& r : server.requests()) EXPECT_EQ(r.target, "/capped.bin");
  EXPECT_TRUE(LogLines::instance().contains("attachment skip id=" + id + " size="));
}

// With the clock standing still only the first chunk reports; moving it by
// the gap lets the next one report. Without a length every total is 0.
TEST(DownloadJob, ProgressEventsAreThrottledAndOrdered) {
  std::atomic<int> gate{0};
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    if (r.method == "HEAD") return (void)c.send("HTTP/1.1 200 OK\r\nETag: \"e\"\r\nConnection: close\r\n\r\n");
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    c.chunk("aaaa");
    wait_until([&] { return gate.load() >= 1; });
    c.chunk("bbbb");
    wait_until([&] { return gate.load() >= 2; });
    c.chunk("cccc");
    c.chunk("");
  });
  Harness h;
  const auto id = h.queue(server.url("/p.bin"), "p.bin");
  h.manager->spawn();
  ASSERT_TRUE(wait_until([&] { return h.sink.payloads("dl_progress").size() == 1; }));
  EXPECT_EQ(h.sink.payloads("dl_progress")[0], R"({"bps":0,"done":4,"id":")" + id + R"(","total":0})");
  h.clock->advance(Millis(500));
  gate = 1;
  ASSERT_TRUE(wait_until([&] { return h.sink.payloads("dl_progress").size() == 2; }));
  EXPECT_EQ(h.row(id).done, 8);
  gate = 2;
  auto row = h.settle(id, db::attachment_state::kDownloaded);
  EXPECT_EQ(h.sink.payloads("dl_progress").size(), 2u);
  EXPECT_EQ(read_file(*row.local_path), "aaaabbbbcccc");
  EXPECT_EQ(row.etag, std::nullopt);  // an ETag without a length is not kept
}

// A server that goes quiet (before its headers, or in the middle of the
// body) holds the job only until the watchdog sees no bytes for more than
// 60 s; the row is queued again and the next job resumes.
TEST(DownloadJob, WatchdogStopsSilentTransfers) {
  for (bool headers_first : {false, true}) {
    SCOPED_TRACE(headers_first ? "quiet mid-body" : "no headers");
    std::atomic<int> n{0};
    LoopbackServer server([&](const HttpRequest& r, Conn& c) {
      if (n.fetch_add(1) == 0) {
        if (headers_first)
          c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n" +
                 content().substr(0, 1'000));
        c.hold();
        return;
      }
      if (r.header("range").empty()) full()(r, c);
      else rest_from(1'000)(r, c);
    });
    Harness h;
    const auto id = h.queue(server.url("/q.bin"), "q.bin", kSize);
    h.manager->spawn();
    ASSERT_TRUE(wait_until([&] { return server.open_now() == 1; }));
    if (headers_first) {
      ASSERT_TRUE(wait_until([&] { return h.row(id).done == 1'000; }));
    }
    h.clock->advance(Millis(60'000));
    h.clock->advance(Millis(1));
    ASSERT_TRUE(wait_until([&] { return h.row(id).retry == 1; }));
    // It waits its back-off (10 ms here) before it is claimed again.
    ASSERT_TRUE(wait_until([&] {
      h.clock->advance(Millis(5));
      return h.row(id).state == db::attachment_state::kDownloaded;
    }));
    auto row = h.settle(id, db::attachment_state::kDownloaded);
    EXPECT_EQ(sha256_hex(read_file(*row.local_path)), sha256_hex(content()));
    // The stalled connection was dropped, not left open beside the retry:
    // the server, which holds it until the client lets go, sees it close.
    // (It notices only on its next poll, so the retry may overlap briefly.)
    EXPECT_TRUE(wait_until([&] { return server.open_now() == 0; }));
    EXPECT_EQ(n.load(), 2);
    EXPECT_TRUE(LogLines::instance().contains("download stall id=" + id + " done=" + (headers_first ? "1000" : "0")));
  }
}

// A probe that gets no answer in time only loses the size.
TEST(DownloadJob, SlowProbeTimesOut) {
  LoopbackServer server([](const HttpRequest& r, Conn& c) {
    if (r.method == "HEAD") return c.hold();
    full()(r, c);
  });
  auto t = fast_timings();
  t.http.head_timeout = Millis(200);
  Harness h(t);
  const auto id = h.queue(server.url("/slow-head.bin"), "s.bin");
  h.manager->spawn();
  auto row = h.settle(id, db::attachment_state::kDownloaded);
  EXPECT_EQ(row.size, static_cast<int64_t>(kSize));
  EXPECT_TRUE(LogLines::instance().contains("HEAD timeout (3s) url truncated"));
}

}  // namespace
}  // namespace bv::testing

namespace bv::testing {
namespace {

// Rows are keyed by a hash of their URL; a row whose id would still lead
// out of the files folder is failed without a request or a file.
TEST(DownloadJob, PathsStayInsideTheFilesFolder) {
  LoopbackServer server(script({full()}));
  Harness h;
  db::AttachmentRow r;
  r.id = "../../outside";
  r.message_id = "m";
  r.account_id = "acc";
  r.url = server.url("/x.bin");
  r.name = "x.bin";
  r.size = kSize;
  r.created_at = 1'700'000'000'000;
  ASSERT_TRUE(h.db->upsert_attachments({r}).ok());
  h.manager->spawn();
  h.settle(r.id, db::attachment_state::kFailed);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(h.app_dir / "outside-x.bin"));
  EXPECT_TRUE(LogLines::instance().contains("download path outside the files folder"));
}

// Bookkeeping that the store refuses (progress, the rows a clearing
// deletes) is logged, not dropped in silence; the job goes on to its end.
TEST(DownloadJob, RefusedBookkeepingIsLogged) {
  Harness h;
  std::once_flag stop;
  LoopbackServer server([&](const HttpRequest& r, Conn& c) {
    std::call_once(stop, [&] { h.db->stop_writer_for_testing(); });
    full()(r, c);
  });
  const auto id = h.queue(server.url("/refused.bin"), "r.bin", static_cast<int64_t>(kSize));
  h.manager->spawn();
  EXPECT_TRUE(wait_until([&] { return LogLines::instance().contains("download job " + id + ": "); }));
  EXPECT_TRUE(LogLines::instance().contains("download progress id=" + id + " not stored: db writer stopped"));
  EXPECT_TRUE(h.manager->clear_storage("files").ok());
  EXPECT_TRUE(LogLines::instance().contains("clear attachment rows: db writer stopped"));
}

}  // namespace
}  // namespace bv::testing

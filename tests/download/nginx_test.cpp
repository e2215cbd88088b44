// Downloads from nginx on loopback: Range with If-Range, a stale entity tag,
// 416 for a part file that is already whole, and a rate-limited transfer
// that is cancelled and resumed. Then a process that drives the manager is
// killed mid-way through 100 MB, and the next start resumes from its part
// file.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "fixture.h"
#include "nginx_server.h"

namespace bv::testing {
namespace {

// How nginx writes a request header value into its log.
std::string logged(const std::string& v) {
  std::string out;
  for (char c : v) out += c == '"' ? std::string("\\x22") : std::string(1, c);
  return out;
}

std::optional<std::string> etag_of(const std::string& url) {
  auto client = *http::Client::create();
  http::Request req;
  req.method = "HEAD";
  req.url = url;
  auto res = client->send(req);
  return res ? res->header("etag") : std::nullopt;
}

class NginxDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nginx_available()) GTEST_SKIP() << "nginx is not installed (scripts/packages.txt)";
  }
};

TEST_F(NginxDownloads, RangeIfRangeAnd416) {
  TempDir web("bv-nginx");
  NginxServer nginx(web.path());
  const std::string body = pattern(3'000'000, 7);
  write_file(nginx.root() / "r.bin", body);
  const auto tag = etag_of(nginx.url("/r.bin"));
  ASSERT_TRUE(tag);

  struct Case {
    const char* name;
    std::string part;
    std::optional<std::string> etag;
    bool known_size;
    std::string log_line;  // what nginx answered
  };
  const Case cases[] = {
      // no size stored: the probe finds it, the GET resumes with the tag
      // the part file was started with
      {"resume", body.substr(0, 1'000'000), tag, false, "206 \"bytes=1000000-\" \"" + logged(*tag) + "\" 2000000"},
      // a part of no known version is never continued by what the server
      // has now (the probe's tag is not taken for it): fetched whole
      {"part of no known version", body.substr(0, 1'000'000), std::nullopt, false, "200 \"-\" \"-\" 3000000"},
      // the part belongs to another version: nginx sends it whole
      {"stale tag", std::string(1'000'000, 'x'), "\"stale\"", true,
       "200 \"bytes=1000000-\" \"" + logged("\"stale\"") + "\" 3000000"},
      {"already whole", body, tag, true, "416 \"bytes=3000000-\" \"" + logged(*tag) + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const auto id =
        h.queue(nginx.url("/r.bin"), "r.bin", c.known_size ? std::optional<int64_t>(3'000'000) : std::nullopt);
    if (c.etag) {
      db::AttachmentPatch p;
      p.etag = c.etag;
      ASSERT_TRUE(h.db->update_attachment(id, p).ok());
    }
    write_file(h.manager->part_path_for(h.row(id)), c.part);
    h.manager->spawn();
    auto row = h.settle(id, db::attachment_state::kDownloaded);
    EXPECT_EQ(sha256_hex(read_file(*row.local_path)), sha256_hex(body));
    EXPECT_EQ(row.etag, tag);  // the tag of what is on disk
    EXPECT_NE(nginx.access_log().find(c.log_line), std::string::npos) << nginx.access_log();
  }
}

TEST_F(NginxDownloads, RateLimitedCancelResumes) {
  TempDir web("bv-nginx");
  NginxServer nginx(web.path(), "1m");
  const std::string body = pattern(3'000'000, 9);
  write_file(nginx.root() / "slow" / "s.bin", body);
  Harness h;
  const auto url = nginx.url("/slow/s.bin");
  ASSERT_TRUE(h.manager->start(url, "s.bin", std::nullopt, 0, std::nullopt).ok());
  const auto id = db::attachment_id_from_url(url);
  const auto part = h.manager->part_path_for(h.row(id));
  h.manager->spawn();
  ASSERT_TRUE(wait_until([&] { return read_file(part).size() >= 256 * 1024; }));
  ASSERT_TRUE(h.manager->cancel(id).ok());
  auto row = h.settle(id, db::attachment_state::kDownloaded);
  EXPECT_EQ(sha256_hex(read_file(*row.local_path)), sha256_hex(body));
  const auto log = nginx.access_log();
  EXPECT_NE(log.find("206 \"bytes="), std::string::npos) << log;
  EXPECT_EQ(row.size, 3'000'000);
}

constexpr size_t kBig = 100 * 1024 * 1024;
constexpr const char* kChildEnv = "BV_DOWNLOAD_CHILD";

std::optional<std::filesystem::path> find_part(const std::filesystem::path& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".part") return it->path();
  return std::nullopt;
}

// The process that gets killed: "<app dir>\n<url>" in the environment.
TEST(KillResume, Child) {
  const char* child_arg = std::getenv(kChildEnv);
  if (!child_arg) GTEST_SKIP() << "runs only as the child of KillResume.ResumesAfterKill";
  std::string s(child_arg);
  const auto nl = s.find('\n');
  Harness h(fast_timings(), std::filesystem::path(s.substr(0, nl)), system_clock());
  ASSERT_TRUE(h.manager->start(s.substr(nl + 1), "big.bin", std::nullopt, 0, std::nullopt).ok());
  h.manager->spawn();
  std::this_thread::sleep_for(std::chrono::hours(1));  // until killed
}

TEST_F(NginxDownloads, KillNineMidwayThenResume) {
  TempDir web("bv-nginx");
  NginxServer nginx(web.path(), "20m");
  const std::string body = pattern(kBig, 11);
  write_file(nginx.root() / "slow" / "big.bin", body);
  TempDir app("bv-kill");
  const std::string url = nginx.url("/slow/big.bin");

  const std::string env = app.path().string() + "\n" + url;
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kChildEnv, env.c_str(), 1);
    ::execl("/proc/self/exe", "bv_test_download", "--gtest_filter=KillResume.Child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  std::optional<std::filesystem::path> part;
  const bool midway = wait_until(
      [&] {
        part = find_part(app.path() / "files");
        return part && std::filesystem::file_size(*part) >= 20 * 1024 * 1024;
      },
      Millis(300'000));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(midway) << "the child never got 20 MB";
  ASSERT_TRUE(WIFSIGNALED(status));
  const uint64_t kept = std::filesystem::file_size(*part);
  ASSERT_LT(kept, kBig);

  // The next start: the row left downloading is queued again and resumes
  // once the page asks for it again without a cap (caps last one run).
  Harness h(fast_timings(), app.path(), system_clock());
  const auto id = db::attachment_id_from_url(url);
  EXPECT_EQ(h.row(id).state, db::attachment_state::kDownloading);
  ASSERT_TRUE(h.manager->start(url, "big.bin", std::nullopt, 0, std::nullopt).ok());
  h.manager->spawn();
  auto row = h.settle(id, db::attachment_state::kDownloaded);
  ASSERT_TRUE(row.local_path);
  EXPECT_EQ(sha256_hex(read_file(*row.local_path)), sha256_hex(body));
  EXPECT_FALSE(std::filesystem::exists(*part));
  EXPECT_NE(nginx.access_log().find("206 \"bytes=" + std::to_string(kept) + "-\""), std::string::npos)
      << nginx.access_log();
}

}  // namespace
}  // namespace bv::testing

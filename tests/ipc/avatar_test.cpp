// The avatar cache against a loopback HTTP server.
#include "common/loopback_server.h"
#include "fixture.h"
#include "ipc/avatar_cache.h"

namespace bv::testing {
namespace {

// Two MiB, the largest body the cache accepts: exactly this many bytes are stored, one more is
// refused.
constexpr size_t kCap = 2'097'152;

void answer(const HttpRequest& r, Conn& c) {
  const std::string& path = r.target;
  // A prefix match, so that "/ok.png?v=2" gets the same body; the target still carries its query,
  // and the other paths must match whole.
  if (path.rfind("/ok", 0) == 0) c.answer("200 OK", std::string(5, 'x'));
  else if (path == "/exact.png") c.answer("200 OK", std::string(kCap, 'x'));
  else if (path == "/declared-large.png") c.answer("200 OK", std::string(kCap + 1, 'x'));
  // no length declared: the body runs until the connection closes
  else if (path == "/streamed-large.png") c.answer("200 OK", std::string(kCap + 1, 'y'), "", true);
  else if (path == "/empty.png") c.answer("200 OK", "");
  else if (path == "/teapot.png") c.answer("599 Whatever", "");
  else c.answer("404 Not Found", "nah");
}

TEST(AvatarCache, ExtensionFromUrl) {
  // The text after the last dot is lowercased and kept if it is one to five ASCII letters or
  // digits, else jpg is used: "heic1" passes, "tiff2x" is too long. A query is cut off first, a
  // fragment is not. The last dot may even be the host's, hence "com". The Kelvin sign lowercases
  // to a plain k, so lowercasing has to come before the ASCII check.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/a/photo.PNG", "png"},  {"https://h/pic.jpeg?x=1.gif", "jpeg"},
      {"https://h/a.heic1", "heic1"},    {"https://h/a.tiff2x", "jpg"},
      {"https://h/avatar", "jpg"},       {"https://h/a.", "jpg"},
      {"https://h/pic.webp#top", "jpg"}, {"https://h/a.b-c", "jpg"},
      {"https://example.com", "com"},    {"https://h/a.\xE2\x84\xAA", "k"},
      {"https://h/a.\xC3\xA9", "jpg"},
  };
  for (auto [url, ext] : cases) EXPECT_EQ(ipc::avatar_ext_from_url(url), ext) << url;
}

TEST(AvatarCache, HitMissAndRefusals) {
  Harness h;
  LoopbackServer server(answer);
  const auto avatars = h.app_dir / "files" / "avatars";

  // miss, then hit without a request; blanks around the address are trimmed
  auto first = h.ok("avatar_cache", R"({"url":"  )" + server.url("/ok.png") + R"( "})");
  const std::string path = first.get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), avatars);
  EXPECT_EQ(std::filesystem::path(path).filename(), ipc::avatar_file_name(server.url("/ok.png")));
  EXPECT_EQ(read_file(path), "xxxxx");
  EXPECT_EQ(server.request_count(), 1u);
  // The address without blanks finds the entry stored for the one with blanks, so trimming comes
  // before the file name is derived.
  EXPECT_EQ(h.ok("avatar_cache", R"({"url":")" + server.url("/ok.png") + R"("})"), path);
  EXPECT_EQ(server.request_count(), 1u);

  // an empty file at the name is no entry: fetched again
  auto q = h.ok("avatar_cache", R"({"url":")" + server.url("/ok.png?v=2") + R"("})").get<std::string>();
  // The query counts towards the file name, so this address has its own entry.
  EXPECT_NE(q, path);
  write_file(q, "");
  EXPECT_EQ(h.ok("avatar_cache", R"({"url":")" + server.url("/ok.png?v=2") + R"("})"), q);
  EXPECT_EQ(read_file(q), "xxxxx");

  EXPECT_EQ(std::filesystem::file_size(
                h.ok("avatar_cache", R"({"url":")" + server.url("/exact.png") + R"("})").get<std::string>()),
            kCap);

  // The reason phrase "Whatever" sent with status 599 does not reach the message. The streamed
  // body declares no length, so its excess can be noticed only while reading.
  const std::pair<std::string, std::string> refusals[] = {
      {"   ", "url empty"},
      {server.url("/missing.png"), "http 404 Not Found"},
      {server.url("/teapot.png"), "http 599 <unknown status code>"},
      {server.url("/declared-large.png"), "avatar too large"},
      {server.url("/streamed-large.png"), "avatar too large"},
      {server.url("/empty.png"), "empty body"},
  };
  for (const auto& [url, text] : refusals)
    EXPECT_EQ(h.call("avatar_cache", R"({"url":")" + url + R"("})"), std::make_pair(false, text)) << url;

  // only http and https are fetched
  write_file(h.dir.path() / "secret.png", "secret");
  // The file exists and has content, so the refusal comes from the scheme and not from a missing
  // file.
  auto file = h.call("avatar_cache", R"({"url":"file://)" + (h.dir.path() / "secret.png").string() + R"("})");
  EXPECT_FALSE(file.first);
  EXPECT_NE(file.second.find("unsupported protocol"), std::string::npos) << file.second;

  // nothing but the three complete files is left: no partial or temporary file
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(avatars)) {
    EXPECT_GT(std::filesystem::file_size(e.path()), 0u) << e.path();
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos);
    files++;
  }
  // The two "/ok.png" addresses and "/exact.png"; none of the refused calls may add a file.
  EXPECT_EQ(files, 3u);
}

TEST(AvatarCache, UnresolvableDataFolder) {
  // Declared before the harness, so it is destroyed after it and the pointer stored in the context
  // stays valid.
  FakeDesktop p({}, "no home");
  Harness h;
  h.ctx->data_folder = &p;
  EXPECT_EQ(h.call("avatar_cache", R"({"url":"http://127.0.0.1:1/a.png"})"),
            std::make_pair(false, std::string("app_data_dir: no home")));
  // An empty address is reported before the data folder is looked up, so the folder's error does
  // not appear here.
  EXPECT_EQ(h.call("avatar_cache", R"({"url":" "})"), std::make_pair(false, std::string("url empty")));
}

}  // namespace
}  // namespace bv::testing

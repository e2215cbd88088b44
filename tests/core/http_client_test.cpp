// The HTTP client's own rules: http and https only (redirects included), and
// header values with control characters refused before anything is sent;
// and how a status is written in texts.
#include <gtest/gtest.h>

#include "common/loopback_server.h"
#include "core/http/http_client.h"
#include "core/http/status.h"

namespace bv::http {
namespace {

using testing::Conn;
using testing::HttpRequest;
using testing::LoopbackServer;

TEST(HttpClient, FetchesHttpAndHttpsOnlyAlsoOnRedirects) {
  LoopbackServer server([](const HttpRequest& r, Conn& c) {
    if (r.target == "/api/to-file")
      c.send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
    else if (r.target == "/api/to-ftp")
      c.send("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
    else if (r.target == "/api/to-http") c.send("HTTP/1.1 302 Found\r\nLocation: /api/ok\r\nContent-Length: 0\r\n\r\n");
    else c.json(200, "{}");
  });
  auto client = Client::create().value();
  // The first four URLs are refused for their own scheme. The last two start as plain http to the
  // loopback server, so their refusal can only come from the Location of the 302, and it must
  // carry the same message.
  for (const std::string& url :
       std::vector<std::string>{"file:///etc/passwd", "ftp://127.0.0.1/", "dict://127.0.0.1/", "gopher://127.0.0.1/",
                                server.url("/api") + "/to-file", server.url("/api") + "/to-ftp"}) {
    Request req;
    req.url = url;
    auto r = client->send(req);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().message(), "unsupported protocol") << url << ": " << r.error().chain();
  }
  // Shows that redirects as such are followed: the relative Location is resolved against the http
  // URL and ends at /api/ok, which the handler's last branch answers.
  Request ok;
  ok.url = server.url("/api") + "/to-http";
  auto r = client->send(ok);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{}");
}

TEST(HttpClient, RefusesControlCharactersInHeadersBeforeSending) {
  LoopbackServer server([](const HttpRequest&, Conn& c) { c.json(200, "{}"); });
  auto client = Client::create().value();
  // The NUL case needs its explicit length of 10: built from the bare literal, the string would
  // stop at "Bearer a" and hold nothing to refuse.
  const std::pair<std::string, std::string> bad[] = {
      {"Authorization", "Bearer a\r\nX-Injected: 1"},
      {"Authorization", std::string("Bearer a\0b", 10)},
      {"Authorization", "Bearer a\nb"},
      {"Authorization", "Bearer \x7f"},
      {"X-Name\r\nX-Injected", "v"},
  };
  for (const auto& [name, value] : bad) {
    Request req;
    req.url = server.url("/api") + "/x";
    req.headers = {{"Accept", "application/json"}, {name, value}};
    auto r = client->send(req);
    ASSERT_FALSE(r.ok());
    // The message quotes the header's name as given and speaks of its value even in the last case,
    // where the name is what breaks the rule.
    EXPECT_EQ(r.error().message(), "invalid header value for " + name);
  }
  EXPECT_EQ(server.request_count(), 0u);
  // The expected result is computed from the text: true for the first value, false for the second
  // because it holds a tab.
  for (const char* value : {"Bearer a.b-c_d~e+f/g=", "tab\tis not allowed either"}) {
    EXPECT_EQ(header_value_ok(value), std::string_view(value).find('\t') == std::string_view::npos) << value;
  }
}

TEST(HttpStatus, CodeAndReasonPhrase) {
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(416), "416 Range Not Satisfiable");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace bv::http

// The HTTP side of the tests' loopback server (loopback_server.h): reading
// and parsing a request head and writing whole answers; the server keeps
// the accept loop and the connection rules. Header-only.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>

#include "loopback_listener.h"

namespace bv::testing {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names lower-cased

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Reads from `fd` until the blank line that ends a request head, or until
// the peer closes or the read fails. Whatever arrived.
inline std::string read_request_head(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

// The request line and headers of `head` (blanks before a value dropped).
// The method stays empty when the request line is not whole.
inline HttpRequest parse_request_head(std::string_view head) {
  HttpRequest r;
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return r;
  const std::string_view first = head.substr(0, line_end);
  const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return r;
  r.method = std::string(first.substr(0, sp1));
  r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  for (size_t pos = line_end + 2; pos < head.size();) {
    const auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos || end == pos) break;
    const std::string_view h = head.substr(pos, end - pos);
    const auto colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string name(h.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') ++v;
      r.headers[name] = std::string(h.substr(v));
    }
    pos = end + 2;
  }
  return r;
}

// Sends all of `bytes`; false when the connection failed first.
inline bool send_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace bv::testing

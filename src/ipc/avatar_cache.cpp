/*
 * Names an image file by the hash of its address, answers from disk when that file holds bytes,
 * and otherwise streams the body into memory and writes it out. The stream callbacks and the code
 * after them share the status, the too-large flag and the body, which together tell why a transfer
 * stopped. No image byte reaches the disk before the whole body has arrived within the limit. No
 * lock is held, so two calls for one new address may both fetch it.
 */
#include "ipc/avatar_cache.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "core/errno_text.h"
#include "core/http/http_client.h"
#include "core/http/status.h"
#include "core/text/text.h"

namespace bv::ipc {
namespace fs = std::filesystem;
namespace {

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return text::hex(md, len);
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Lower-cases an extension candidate. Only ASCII letters can end up ASCII,
// except the Kelvin sign (U+212A), whose lower case is "k"; any other
// non-ASCII character stays non-ASCII and fails the test that follows.
std::string lower_ext(std::string_view part) {
  std::string out;
  for (size_t i = 0; i < part.size(); ++i) {
    // The sign takes three bytes in UTF-8, so a match skips two more beyond the loop's own step.
    // Near the end substr returns a shorter piece, which cannot match.
    if (part.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
      continue;
    }
    char c = part[i];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::optional<uint64_t> parse_length(const std::string& s) {
  // Nineteen digits stay below 10^19, under the 64-bit limit of about 1.8 * 10^19, so the sum
  // cannot overflow. An unreadable length gives nothing, and then only the count of received bytes
  // bounds the body.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::string temp_suffix() {
  std::random_device rd;
  const uint64_t bits = (static_cast<uint64_t>(rd()) << 32) | rd();
  // Six random bytes keep calls that write the same avatar at once from sharing a temporary file.
  return text::hex(&bits, 6);
}

// Writes `body` to `final_path` through a temporary file in the same folder.
Status write_atomically(const fs::path& final_path, const std::string& body) {
  fs::path tmp = final_path;
  tmp += ".tmp-" + temp_suffix();
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Error(errno_text(errno));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.flush();
    if (!out) {
      // Saved first, because close and remove may change errno; 0 becomes EIO so that the error
      // still has a text.
      int e = errno;
      out.close();
      std::error_code ignore;
      fs::remove(tmp, ignore);
      return Error(errno_text(e ? e : EIO));
    }
  }
  std::error_code ec;
  fs::rename(tmp, final_path, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return Error(ec.message());
  }
  return {};
}

}  // namespace

std::string avatar_ext_from_url(std::string_view url) {
  auto q = url.find('?');
  if (q != std::string_view::npos) url = url.substr(0, q);
  auto slash = url.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? url : url.substr(slash + 1);
  auto dot = seg.rfind('.');
  if (dot == std::string_view::npos) return "jpg";
  std::string ext = lower_ext(seg.substr(dot + 1));
  if (ext.empty() || ext.size() > 5) return "jpg";
  for (char c : ext)
    if (!ascii_alnum(c)) return "jpg";
  return ext;
}

std::string avatar_file_name(std::string_view trimmed_url) {
  return sha256_hex(trimmed_url).substr(0, 16) + "." + avatar_ext_from_url(trimmed_url);
}

Result<fs::path> avatar_cache(const fs::path& app_data_dir, std::string_view url, const AvatarOptions& options) {
  const std::string trimmed(text::trim(url));
  if (trimmed.empty()) return Error("url empty");

  const fs::path dir = app_data_dir / "files" / "avatars";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(ec.message());
  const fs::path path = dir / avatar_file_name(trimmed);

  if (fs::is_regular_file(path, ec)) {
    auto size = fs::file_size(path, ec);
    if (!ec && size > 0) return path;
  }

  http::ClientOptions copts;
  copts.timeout = options.request_timeout;
  auto client = http::Client::create(copts);
  if (!client) return Error(client.error().chain());

  http::Request req;
  req.url = trimmed;
  long status = 0;
  bool too_large = false;
  std::string body;
  auto res = (*client)->stream(
      req,
      [&](const http::Response& head) {
        status = head.status;
        if (!head.success()) return false;
        if (auto len = head.header("content-length")) {
          auto n = parse_length(*len);
          if (n && *n > options.max_bytes) {
            too_large = true;
            return false;
          }
        }
        return true;
      },
      [&](std::string_view chunk) {
        // Checked before appending, so the body never outgrows the limit: by default 2097152 bytes
        // pass and one more stops the transfer.
        if (body.size() + chunk.size() > options.max_bytes) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  // The callbacks stop the stream themselves on a bad status or size, so those causes are tested
  // before the stream's own error. Status 0 means that no response head came.
  if (status != 0 && (status < 200 || status > 299)) return Error("http " + http::status_line(status));
  if (too_large) return Error("avatar too large");
  if (!res) return Error(res.error().chain());
  if (body.empty()) return Error("empty body");
  if (auto st = write_atomically(path, body); !st) return std::move(st).error();
  return path;
}

}  // namespace bv::ipc

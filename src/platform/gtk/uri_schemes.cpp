/*
 * Answers WebKit's requests for the two schemes. The registration hands the same AppSchemes
 * pointer to both callbacks, which ask its functions for content and build a body stream from
 * memory or from an open file. Successes and refusals alike end in finish, which puts the common
 * headers on the response and completes the request. The callbacks return right after that call,
 * so one request gets one answer.
 */
#include "platform/gtk/uri_schemes.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string_view>

#include "core/log/log.h"

namespace bv::platform {
namespace {

// Consumes the caller's reference to body, so a caller must not use or unref the stream
// afterwards. An empty csp leaves that header out. The content type is copied into a std::string
// because a string_view need not end in a null byte.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status, const char* reason,
            std::string_view content_type, const std::string& csp, bool cross_origin) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  // The app's page and the bvfile scheme are different origins, so without this header a script's
  // CORS fetch of a local file could not read the reply.
  if (cross_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own references by now; these two calls drop the ones made here and by
  // the caller.
  g_object_unref(response);
  g_object_unref(body);
}

void finish_status(WebKitURISchemeRequest* request, int status, const char* reason, bool cross_origin) {
  finish(request, g_memory_input_stream_new(), 0, status, reason, "text/plain", "", cross_origin);
}

// The path of "bv://localhost/<path>?query#fragment", or nothing for another host.
bool app_path(std::string_view uri, std::string& path) {
  constexpr std::string_view prefix = "bv://localhost";
  if (uri.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return false;
  // Cuts at whichever mark comes first: "/a/b.js?v=1#top" becomes "/a/b.js". The leading slash
  // stays and percent escapes are not decoded.
  if (const size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  path = std::string(rest);
  return true;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* schemes = static_cast<const AppSchemes*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is let through like GET. HEAD takes the same path as GET, body included.
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    finish_status(request, 405, "Method Not Allowed", false);
    return;
  }
  std::string path;
  if (!app_path(webkit_uri_scheme_request_get_uri(request), path)) {
    finish_status(request, 404, "Not Found", false);
    return;
  }
  auto asset = schemes->page_file ? schemes->page_file(path) : std::nullopt;
  if (!asset) {
    finish_status(request, 404, "Not Found", false);
    return;
  }
  const std::string type = asset->content_type;
  // The policy goes out only when the type is exactly "text/html"; a type with a charset suffix
  // would get none.
  const std::string csp = type == "text/html" ? schemes->content_security_policy : std::string();
  // The content moves to the heap because the stream can be read after this function has returned.
  // The GBytes deletes the string when its last reference goes, so the bytes are not copied into
  // it.
  auto* content = new std::string(std::move(asset->content));
  GBytes* bytes = g_bytes_new_with_free_func(
      content->data(), content->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, content);
  const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference to the bytes, so dropping this one leaves the content alive
  // until the stream is done.
  g_bytes_unref(bytes);
  finish(request, body, length, 200, "OK", type, csp, false);
}

void serve_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* schemes = static_cast<const AppSchemes*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // An unset local_file becomes an error result, so it ends in the same 403 as a refused path. A
  // null URI is passed on as an empty string.
  auto path = schemes->local_file ? schemes->local_file(uri ? uri : "", schemes->files_dir ? schemes->files_dir() : "")
                                  : Result<PageFile>(Error("no local files"));
  if (!path.ok()) {
    log::debug(kWindowTarget, "local file refused", {{"reason", path.error().message()}});
    finish_status(request, 403, "Forbidden", true);
    return;
  }
  // The resolved path has no symbolic link left; refuse one swapped in since.
  const int fd = ::open(path->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // Checks the open descriptor, not the path, so the type and size belong to the very file that is
  // streamed. A directory, for example, can open read-only but fails S_ISREG; its descriptor is
  // closed before the 403.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    finish_status(request, 403, "Forbidden", true);
    return;
  }
  // TRUE hands the descriptor to the stream, which closes it; it must not be closed here as well.
  GInputStream* body = g_unix_input_stream_new(fd, TRUE);
  finish(request, body, static_cast<gint64>(st.st_size), 200, "OK", path->content_type, "", true);
}

}  // namespace

bool is_app_uri(const char* uri) {
  std::string path;
  return uri && app_path(uri, path);
}

void register_app_schemes(WebKitWebContext* context, const AppSchemes* schemes) {
  // The const_cast only fits the pointer into gpointer; both callbacks cast it back to const. The
  // null destroy callback means the context does not free schemes.
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_asset, const_cast<AppSchemes*>(schemes), nullptr);
  webkit_web_context_register_uri_scheme(context, kFileScheme, serve_file, const_cast<AppSchemes*>(schemes), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace bv::platform

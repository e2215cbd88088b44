/*
 * Performs blocking HTTP requests with libcurl, either collecting the body or passing it to
 * caller-supplied sinks as it arrives. Each request gets its own easy handle, while connections
 * and DNS results are pooled in a share handle guarded by mutexes. During a transfer the callbacks
 * fill a Transfer on the caller's stack: header lines first, then the head once, then the body
 * chunks. A sink can end the transfer by returning false, which is reported as an error separate
 * from libcurl's own failures.
 */
#include "core/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace bv::http {
namespace {

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A function-local static is initialised once even if several threads arrive together, and
// create() calls this before its first use of libcurl.
void ensure_global_init() { static GlobalInit once; }

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: passing a negative char to tolower is undefined.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State of one request, reached by the callbacks through their user pointer. The sink pointers
// refer to the arguments of stream(), which outlive the transfer because it is synchronous.
struct Transfer {
  Response response;
  const HeadSink* on_head = nullptr;
  const BodySink* on_body = nullptr;
  bool head_delivered = false;
  bool aborted = false;
  CURL* easy = nullptr;
};

// Gets one header line per call, not null-terminated. "Content-Type: text/html" is stored as
// "content-type" and "text/html"; splitting at the first colon keeps later ones in the value, and
// the blank closing line has none and is skipped. Returning any other count would make libcurl
// fail the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a 100 Continue): start over.
    t->response.headers.clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

// Runs its work once per transfer, from the first body chunk or after a transfer without one. The
// status is read here, so it is set before the head sink sees the response.
bool deliver_head(Transfer* t) {
  if (t->head_delivered) return true;
  t->head_delivered = true;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  t->response.status = status;
  if (t->on_head && *t->on_head && !(*t->on_head)(t->response)) {
    t->aborted = true;
    return false;
  }
  return true;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!deliver_head(t)) return 0;
  std::string_view chunk(data, size * n);
  if (t->on_body) {
    if (!(*t->on_body)(chunk)) {
      t->aborted = true;
      // A count short of the chunk size makes libcurl stop with a write error; the aborted flag
      // tells this apart from a real failure.
      return 0;
    }
  } else {
    t->response.body.append(chunk);
  }
  return size * n;
}

}  // namespace

// Holds the share handle and one mutex for each kind of shared data, so DNS lookups and connection
// reuse do not block each other. The handle is released in the destructor body, while the mutexes
// its callbacks use still exist.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

std::optional<std::string> Response::header(std::string_view name) const {
  std::string want = lower(name);
  // Walks backwards, so the last of several equal headers wins. Stored names are already lower
  // case, so only the wanted name needs converting.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->first == want) return it->second;
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  ensure_global_init();
  std::shared_ptr<Client> client(new Client(std::move(options)));
  CURLSH* share = curl_share_init();
  if (!share) return Error("curl share handle could not be created");
  // Ownership passes on at once, so the error return below also releases the handle.
  client->shared_->share = share;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, client->shared_.get());
  if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
    return Error("curl share handle could not share connections");
  return client;
}

void Client::configure(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // Rounds up to whole seconds: 1500 ms becomes 2, and 500 ms becomes 1 instead of 0.
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>((options_.idle_timeout.count() + 999) / 1000));
  // Keeps libcurl from using signals for timeouts, which would affect the whole multi-threaded
  // process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  if (!options_.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
}

Result<Response> Client::send(const Request& request) const { return stream(request, nullptr, nullptr); }

Result<Response> Client::stream(const Request& request, const HeadSink& on_head, const BodySink& on_body) const {
  CURL* easy = curl_easy_init();
  if (!easy) return Error("curl easy handle could not be created");
  configure(easy);

  Transfer t;
  t.easy = easy;
  t.on_head = on_head ? &on_head : nullptr;
  t.on_body = on_body ? &on_body : nullptr;

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // A CR or LF here would start a new header line in the request. Nothing owns the list or the
    // handle yet, so this early return frees both itself.
    if (!header_value_ok(value) || !header_value_ok(name)) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(easy);
      return Error("invalid header value for " + name);
    }
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A POST sets the fields even when empty, so it still goes out as a request with a zero-length
    // body. The explicit size allows zero bytes in the data, which libcurl reads in place without
    // copying.
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  // The request's own timeout wins over the client's; with neither, only connecting is limited.
  auto timeout = request.timeout ? request.timeout : options_.timeout;
  if (timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(easy);
  // Must precede the cleanup, because the status is read from the easy handle.
  if (rc == CURLE_OK) deliver_head(&t);  // bodiless answers
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);

  // Checked before rc, since a refusal during the body also leaves a write error there.
  if (t.aborted) return Error("aborted");
  if (rc != CURLE_OK) {
    std::string what = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // The chain reads "request GET: timeout", so root() is "timeout" whatever the method.
    if (rc == CURLE_OPERATION_TIMEDOUT) return Error("timeout").context("request " + request.method);
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) return Error(what).context("connect");
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return Error(what).context("unsupported protocol");
    return Error(what).context("request " + request.method);
  }
  return std::move(t.response);
}

bool header_value_ok(std::string_view value) {
  // Unsigned bytes let UTF-8 text from 0x80 up pass; as signed chars they would be negative and
  // refused. Tabs are refused too.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace bv::http

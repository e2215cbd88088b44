#include "app/logging/redact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "app/logging/format.h"
#include "core/text/text.h"
#include "ipc/log_files.h"

namespace bv::app::logging {
namespace {

struct Case {
  const char* given;
  const char* written;
};

TEST(RedactLineTest, MasksTokensAndSignatures) {
  const Case cases[] = {
      {"Authorization: Bearer abc.DEF-1_2=", "Authorization: Bearer ***"},
      {"BEARER\tabcdef", "BEARER\t***"},
      // The whole token alphabet: base64, base64url, JWT dots, percent escapes.
      {"Bearer ab+cd/e==", "Bearer ***"},
      {"Bearer eyJh.eyJz.c2ln-_~ rest", "Bearer *** rest"},
      {"?token=ab%2Bcd&y=1", "?token=***&y=1"},
      {"Bearer $abc", "Bearer $abc"},
      {"GET /x?token=abcdef&y=1", "GET /x?token=***&y=1"},
      {"access_token: abcdef", "access_token: ***"},
      {"token= abcdef", "token= ***"},
      // JSON members of keys ending in token or password, plain and nested.
      {"{\"token\":\"abc\"}", "{\"token\":\"***\"}"},
      {"{\"access_token\" : \"a b\\\"c\", \"x\":1}", "{\"access_token\" : \"***\", \"x\":1}"},
      {"\"refresh_token\":42,", "\"refresh_token\":***,"},
      {"{\"Password\":\"p&ss word\"}", "{\"Password\":\"***\"}"},
      {"{\"x\":\"{\\\"token\\\":\\\"abc\\\"}\"}", "{\"x\":\"{\\\"token\\\":\\\"***\\\"}\"}"},
      {"token: \"a b\" c", "token: \"***\" c"},
      {"{\"password\":\"unterminated", "{\"password\":\"***"},
      {"{\"tokens\":\"abc\"}", "{\"tokens\":\"abc\"}"},
      // Markers that repeat or chain hide every value after each of them.
      {"Bearer Bearer s3cr3t", "Bearer *** ***"},
      {"got Bearer token: s3cr3t", "got Bearer ***: ***"},
      {"token:token:s3cr3t", "token:***:***"},
      {"?sign=Bearer s3cr3t&x", "?sign=*** ***&x"},
      {"Bearer ?sign=s3cr3t", "Bearer ?sign=***"},
      {"GET /f?id=7&sign=a%2Fb&t=9", "GET /f?id=7&sign=***&t=9"},
      {"note sign=abc", "note sign=abc"},
      {"token=Bearer abcdef", "token=*** ***"},
      {"ToKeN:XyZ", "ToKeN:***"},
      {"?SIGN=abc def", "?SIGN=*** def"},
      // Unicode white space (U+00A0, U+3000) counts as white space.
      {"bearer\xC2\xA0secret", "bearer\xC2\xA0***"},
      {"token=\xE3\x80\x80secret", "token=\xE3\x80\x80***"},
      {"&sign=abc\xE2\x80\x83rest", "&sign=***\xE2\x80\x83rest"},
      {"bearer", "bearer"},
      {"bearer ", "bearer "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_line(c.given), c.written) << c.given;
}

TEST(RedactLineTest, MasksEveryUsualSpellingOfTheKeys) {
  const Case cases[] = {
      // key=value and key: value, white space around the separator.
      {"password=hunter2&next=1", "password=***&next=1"},
      {"password: p@ss!w0rd rest", "password: *** rest"},
      {"token = abc def", "token = *** def"},
      {"Token\t:  abc", "Token\t:  ***"},
      {"api_key=AKIA123 x", "api_key=*** x"},
      {"X-Api-Key: k3y", "X-Api-Key: ***"},
      {"apikey : k3y", "apikey : ***"},
      {"password reset failed", "password reset failed"},
      // Basic credentials like bearer tokens.
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
      {"{\"Authorization\":\"Basic dXNlcjpwYXNz\"}", "{\"Authorization\":\"Basic ***\"}"},
      {"basically fine", "basically fine"},
      // Single-quoted members.
      {"{'access_token': 'a b', 'x': 1}", "{'access_token': '***', 'x': 1}"},
      {"{'password':'it\\'s'}", "{'password':'***'}"},
      {"'api_key': k3y,", "'api_key': ***,"},
      // Percent-encoded JSON.
      {"q=%7B%22token%22%3A%22abc%22%7D", "q=%7B%22token%22%3A%22***%22%7D"},
      {"%22password%22%3A%20%22p%20w%22%2C", "%22password%22%3A%20%22***%22%2C"},
      {"%22refresh_token%22%3a12%2C", "%22refresh_token%22%3a***"},
      // JSON escaped twice and three times.
      {R"({\\\"token\\\":\\\"abc\\\"})", R"({\\\"token\\\":\\\"***\\\"})"},
      {R"(\\\"password\\\" : \\\"a \\\\\\\"b\\\")", R"(\\\"password\\\" : \\\"***\\\")"},
      {R"(\\\\\\\"api_key\\\\\\\":\\\\\\\"k3y\\\\\\\",)", R"(\\\\\\\"api_key\\\\\\\":\\\\\\\"***\\\\\\\",)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_line(c.given), c.written) << c.given;
}

TEST(RedactLineTest, MasksTheSecretsPeoplePaste) {
  const Case cases[] = {
      // Client secrets, secrets and passwd in every spelling of a key.
      {"POST /token client_id=app&client_secret=s3cr3t!x&grant=1",
       "POST /token client_id=app&client_secret=***&grant=1"},
      {"{\"client_secret\":\"a b\\\"c\",\"x\":1}", "{\"client_secret\":\"***\",\"x\":1}"},
      {R"({\"client_secret\":\"abc\"})", R"({\"client_secret\":\"***\"})"},
      {"secret: hunter2 rest", "secret: *** rest"},
      {"?Client_Secret=abc%2Fd&y=1", "?Client_Secret=***&y=1"},
      {"%22client_secret%22%3A%22abc%22", "%22client_secret%22%3A%22***%22"},
      {"mysql passwd=p@ss;w0rd host=db", "mysql passwd=*** host=db"},
      {"the secret is out", "the secret is out"},
      {"secrets: 3", "secrets: 3"},
      // A log field named secret, as the formatter writes it.
      {"INFO app: signed in secret=abc123 user=u", "INFO app: signed in secret=*** user=u"},
      // HTTP Digest credentials.
      {"Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n1\", response=\"6629fae4\"",
       "Authorization: Digest ***"},
      {"sha256 digest matches", "sha256 digest matches"},
      // Cookies, request and response.
      {"Cookie: sid=abc123; theme=dark", "Cookie: ***"},
      {"set-cookie: sid=abc123; Path=/; HttpOnly", "set-cookie: ***"},
      {"{\"Cookie\":\"sid=abc; x=1\",\"n\":2}", "{\"Cookie\":\"***\",\"n\":2}"},
      {"3 cookies stored", "3 cookies stored"},
      // Bare JSON Web Tokens, signed and unsigned.
      {"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl done", "got *** done"},
      {"id=eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "id=***"},
      {"eyJust a word. and. more", "eyJust a word. and. more"},
      // user:password in URLs.
      {"GET https://user:p4ss@example.com/x", "GET https://user:***@example.com/x"},
      {"postgres://bv:s3cr3t@db:5432/bv", "postgres://bv:***@db:5432/bv"},
      {"{\"url\":\"https:\\/\\/u:p@h\\/\"}", "{\"url\":\"https:\\/\\/u:***@h\\/\"}"},
      {"redis://:p@ss@cache", "redis://:***@cache"},
      {"https://example.com:8443/a@b", "https://example.com:8443/a@b"},
      {"mailto user@example.com at https://host:80", "mailto user@example.com at https://host:80"},
      // A private key block on one line (as JSON writes it).
      {R"({"key":"-----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----\n"})",
       R"({"key":"-----BEGIN PRIVATE KEY-----***-----END PRIVATE KEY-----\n"})"},
      {"-----BEGIN PUBLIC KEY-----MIIB-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----MIIB-----END PUBLIC KEY-----"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_line(c.given), c.written) << c.given;
}

TEST(RedactLineTest, MasksPrivateKeyBlocksOverTheirLines) {
  const std::string block =
      "key loaded: -----BEGIN RSA PRIVATE KEY-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "\n"
      "MIIEowIBAAKCAQEA1x+/=\r\n"
      "-----END RSA PRIVATE KEY----- done\n"
      "next line stays\n";
  const std::string masked =
      "key loaded: -----BEGIN RSA PRIVATE KEY-----\n"
      "***\n"
      "\n"
      "***\r\n"
      "-----END RSA PRIVATE KEY----- done\n"
      "next line stays\n";
  // One event of several lines, and the same lines through the file writer
  // one at a time.
  std::string out;
  append_masked(block, out);
  EXPECT_EQ(out, masked);
  out.clear();
  RedactingWriter w(
      [&](std::string_view b) -> Status {
        out.append(b);
        return {};
      },
      []() -> Status { return {}; });
  for (size_t at = 0; at < block.size();) {
    const size_t nl = block.find('\n', at) + 1;
    ASSERT_TRUE(w.write(block.substr(at, nl - at)).ok());
    at = nl;
  }
  EXPECT_EQ(out, masked);
  // A cut block ends at the first line that is not part of one.
  EXPECT_EQ(sanitize_utf8([] {
              std::string o;
              append_masked("-----BEGIN PRIVATE KEY-----\nMIIE\n2026-12-18T05:00:00Z  INFO x: y z\n", o);
              return o;
            }()),
            "-----BEGIN PRIVATE KEY-----\n***\n2026-12-18T05:00:00Z  INFO x: y z\n");
}

TEST(RedactLineTest, MasksAroundInvalidUtf8) {
  // Invalid bytes next to a token must not stop the masking, and the result
  // must be valid UTF-8 once sanitised.
  std::string line = "\xFF\xFE Bearer abc123 \xC3 token=zz\xF0\x28";
  std::string out = sanitize_utf8(redact_line(line));
  EXPECT_EQ(out.find("abc123"), std::string::npos);
  EXPECT_EQ(out.find("zz"), std::string::npos);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD Bearer *** \xEF\xBF\xBD token=***\xEF\xBF\xBD(");
}

// A line with secrets planted in it, and the random pieces both planters
// build such lines from (one seeded generator, so a run repeats).
struct Line {
  std::string text;
  std::vector<std::string> secrets;  // as they stand in `text`
};

class RandomText {
 protected:
  explicit RandomText(uint64_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  template <class T, size_t N>
  const T& one_of(const T (&items)[N]) {
    return items[pick(N)];
  }
  std::string mixed_case(std::string_view word) {
    std::string out(word);
    for (auto& c : out)
      if (pick(3) == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  std::string from(std::string_view alphabet, int min, int max) {
    std::string out;
    for (int i = 0, n = min + pick(max - min + 1); i < n; ++i) out += alphabet[pick(static_cast<int>(alphabet.size()))];
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

// Plants secrets after every marker form, alone and chained, in random text
// and in the page's own log lines, and checks that no piece of any secret
// (six bytes of it, as it stands in the line) is left in clear.
class SecretPlanter : RandomText {
 public:
  explicit SecretPlanter(uint64_t seed) : RandomText(seed) {}

  Line line() {
    Line l;
    if (pick(4) == 0) return page_line();
    const int items = 1 + pick(4);
    for (int k = 0; k < items; ++k) {
      l.text += filler();
      plant(l, token_secret());
    }
    l.text += filler() + "\n";
    return l;
  }

 private:
  std::string white_space(bool at_least_one) {
    static const char* const kSpaces[] = {" ", "\t", "  ", "\xC2\xA0", "\xE3\x80\x80", " \t "};
    if (!at_least_one && pick(2) == 0) return "";
    return one_of(kSpaces);
  }

  std::string token_secret() {
    return from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+/=%", 16, 40);
  }
  // A value only a quoted form can carry: blanks, separators, quotes, non-ASCII.
  std::string quoted_secret() {
    static const char* const kExtra[] = {" ", "&", "?", ":", "'", "\"", "\\", "\xC3\xA9", "\xE4\xB8\xAD", ","};
    std::string s;
    for (char c : token_secret()) {
      if (pick(6) == 0) s += one_of(kExtra);
      s += c;
    }
    return s;
  }

  std::string filler() {
    static const char* const kWords[] = {
        "GET /api/x",
        "status=200",
        "bear",
        "token",
        "tok",
        "sign",
        "Bearer",
        "password",
        "=",
        ":",
        "&",
        "?",
        "\"",
        "{",
        "}",
        ",",
        "\xE4\xB8\xAD\xE6\x96\x87",
        "\xFF",
        "\xC3",
        "\\",
        "sign=x",
        "id=7",
    };
    std::string out = " ";
    for (int i = 0, n = pick(4); i < n; ++i) out += std::string(one_of(kWords)) + " ";
    return out;
  }

  // The unquoted markers; a lead is one or more of them in a row.
  std::string marker() {
    static const char* const kPrefixes[] = {"", "access_", "refresh_", "x-", "id"};
    switch (pick(4)) {
      case 0: return mixed_case("bearer") + white_space(true);
      case 1: return one_of(kPrefixes) + mixed_case("token") + (pick(2) ? "=" : ":") + white_space(false);
      case 2: return std::string(pick(2) ? "?" : "&") + mixed_case("sign") + "=";
      default: return mixed_case("bearer") + white_space(true) + mixed_case("token") + ":" + white_space(false);
    }
  }

  std::string json_key() {
    static const char* const kKeys[] = {"token", "access_token", "refresh_token", "password"};
    return mixed_case(one_of(kKeys));
  }

  void plant(Line& l, const std::string& secret) {
    std::string lead;
    for (int i = 0, n = 1 + pick(3); i < n; ++i) lead += marker();
    switch (pick(4)) {
      case 0:
      case 1:  // lead + secret
        l.text += lead + secret;
        l.secrets.push_back(secret);
        break;
      case 2: {  // a JSON member, its value maybe chained as well
        const bool quoted = pick(2);
        const std::string value = quoted ? quoted_secret() : (pick(2) ? lead : "") + secret;
        const std::string member = Json{{json_key(), value}}.dump();
        l.text += member.substr(1, member.size() - 2);
        l.secrets.push_back(quoted ? Json(value).dump().substr(1) : secret);
        break;
      }
      default: {  // the same member nested as text in another JSON string
        const std::string inner = Json{{json_key(), quoted_secret()}}.dump();
        const std::string outer = Json(inner).dump();
        l.text += "{\"data\":" + outer + "}";
        l.secrets.push_back(outer.substr(outer.find(':') + 1));
        break;
      }
    }
  }

  // A page log line built as log_append builds it: secrets in the module,
  // the message and the fields (plain, nested objects and arrays).
  Line page_line() {
    Line l;
    const std::string in_module = token_secret(), in_message = token_secret();
    const std::string a = quoted_secret(), b = token_secret(), c = quoted_secret();
    Json fields = {{json_key(), a},
                   {"request", {{"headers", {{"authorization", "Bearer " + b}}}, {json_key(), c}}},
                   {"n", pick(100)}};
    const std::string module = "api " + marker() + in_module;
    const std::string message = "request " + marker() + in_message + " failed";
    l.text = logging::format_line(
        std::chrono::system_clock::now(), log::Level::Warn, "frontend", "",
        {{"module", ipc::escape_line_breaks(module)}, {"line", ipc::frontend_line(message, fields)}}, false);
    for (const auto& v : {a, c}) l.secrets.push_back(Json(v).dump().substr(1));
    l.secrets.insert(l.secrets.end(), {in_module, in_message, b});
    return l;
  }
};

// Plants secrets under every key in every spelling the masking knows:
// key=value and key: value with white space around the separator, JSON
// members escaped zero to three times, single-quoted and percent-encoded
// members, Basic, Bearer and Digest credentials, cookies, bare JSON Web
// Tokens, passwords in URLs and private keys.
class SpellingPlanter : RandomText {
 public:
  explicit SpellingPlanter(uint64_t seed) : RandomText(seed) {}

  enum Spelling {
    kSeparator,
    kSingleQuoted,
    kSingleQuotedKey,
    kPercentEncoded,
    kEscaped,
    kCredential,
    kCookie,
    kDigest,
    kJwt,
    kUrlPassword,
    kPrivateKey,
    kCount
  };

  Line line(Spelling spelling) {
    Line l;
    for (int k = 0, n = 1 + pick(3); k < n; ++k) {
      l.text += filler();
      plant(l, k == 0 ? spelling : static_cast<Spelling>(pick(kCount)));
    }
    l.text += filler() + "\n";
    return l;
  }

 private:
  std::string white_space() {
    static const char* const kSpaces[] = {"", "", " ", "\t", "  ", "\xC2\xA0"};
    return one_of(kSpaces);
  }
  static constexpr std::string_view kTokenAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~+/=%";
  // Any printable ASCII but white space, quotes, backslash and "&".
  static constexpr std::string_view kPasswordAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%()*+,-./:;<=>?@[]^_`{|}~";
  std::string filler() {
    static const char* const kWords[] = {
        "GET /api/x", "status=200", "basic", "token", "password", "api", "key",          "=",    ":",
        "'",          "%22",        "\\\"",  "{",     "}",        ",",   "\xE4\xB8\xAD", "\xFF", "id=7"};
    std::string out = " ";
    for (int i = 0, n = pick(3); i < n; ++i) out += std::string(one_of(kWords)) + " ";
    return out;
  }

  void plant(Line& l, Spelling spelling) {
    static const char* const kKeys[] = {"token",    "access_token", "refresh_token", "api_key",
                                        "password", "passwd",       "secret",        "client_secret"};
    const int k = pick(8);
    const std::string key = mixed_case(kKeys[k]);
    const bool password = k >= 4;
    const std::string secret = from(password ? kPasswordAlphabet : kTokenAlphabet, 12, 32);
    switch (spelling) {
      case kSeparator:
        l.text += key + white_space() + (pick(2) ? "=" : ":") + white_space() + secret;
        l.secrets.push_back(secret);
        break;
      case kSingleQuoted: {
        // A quoted value may hold blanks and an escaped quote.
        const std::string value = secret.substr(0, 6) + (pick(2) ? " \\' " : " ") + secret.substr(6);
        l.text += "{'" + key + "'" + white_space() + ":" + white_space() + "'" + value + "'}";
        l.secrets.push_back(value);
        break;
      }
      case kSingleQuotedKey:
        l.text += "'" + key + "':" + white_space() + secret + (password ? " " : ",");
        l.secrets.push_back(secret);
        break;
      case kPercentEncoded: {
        // Letters and digits only: escapes such as %22%3A%2 are the line's
        // own structure and would match pieces of an encoded secret.
        const std::string plain = from(kTokenAlphabet.substr(0, 62), 12, 32);
        const std::string member = Json{{key, plain}}.dump();
        l.text += "q=" + text::percent_encode(member) + "&x=1";
        l.secrets.push_back(plain);
        break;
      }
      case kEscaped: {
        // Quotes, backslashes and non-ASCII inside, escaped with the member.
        const std::string value = secret.substr(0, 5) + "\"\\ \xC3\xA9" + secret.substr(5);
        std::string text = Json{{key, value}}.dump();
        std::string stands = value;
        const int times = pick(4);
        for (int i = 0; i <= times; ++i) {
          if (i > 0) text = Json(text).dump();
          stands = Json(stands).dump();
          stands = stands.substr(1, stands.size() - 2);
        }
        l.text += text;
        l.secrets.push_back(stands);
        break;
      }
      case kCredential: {
        const std::string scheme = mixed_case(pick(2) ? "basic" : "bearer");
        const std::string credential = from(kTokenAlphabet, 12, 32);
        l.text += pick(2) ? "Authorization: " + scheme + " " + credential
                          : "{\"Authorization\":\"" + scheme + " " + credential + "\"}";
        l.secrets.push_back(credential);
        break;
      }
      case kCookie: {
        const std::string value = "sid=" + from(kTokenAlphabet, 12, 32) + "; theme=" + from(kPasswordAlphabet, 8, 16);
        const std::string name = mixed_case(pick(2) ? "Cookie" : "Set-Cookie");
        l.text += pick(2) ? name + ":" + white_space() + value : Json{{name, value}}.dump();
        l.secrets.push_back(value);
        break;
      }
      case kDigest: {
        const std::string response = from(kTokenAlphabet.substr(0, 62), 16, 32);
        const std::string value =
            "username=\"u\", nonce=\"" + from(kTokenAlphabet, 12, 20) + "\", response=\"" + response + "\"";
        l.text += "Authorization: " + mixed_case("digest") + " " + value;
        l.secrets.push_back(response);
        break;
      }
      case kJwt: {
        const std::string jwt = "eyJ" + from(kTokenAlphabet.substr(0, 64), 10, 20) + "." +
                                from(kTokenAlphabet.substr(0, 64), 10, 40) + "." +
                                from(kTokenAlphabet.substr(0, 64), 0, 40);
        l.text += (pick(2) ? "id_token " : "jwt=") + jwt;
        l.secrets.push_back(jwt);
        break;
      }
      case kUrlPassword: {
        static const char* const kSchemes[] = {"https", "http", "postgres", "redis", "ftp"};
        const std::string pass =
            from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&()*+,;=%", 8, 24);
        const std::string url = std::string(one_of(kSchemes)) + "://user" + std::to_string(pick(99)) + ":" + pass +
                                "@host.example:5432/db?x=1";
        l.text += pick(2) ? url : Json{{"url", url}}.dump();
        l.secrets.push_back(pass);
        break;
      }
      case kPrivateKey: {
        // One line of a log event; the multi-line form has a test of its own.
        const std::string body = from(kTokenAlphabet.substr(0, 62), 40, 64);
        const std::string pem = "-----BEGIN " + std::string(pick(2) ? "EC " : "") + "PRIVATE KEY-----\\n" + body +
                                "\\n-----END PRIVATE KEY-----";
        l.text += "{\"pem\":\"" + pem + "\"}";
        l.secrets.push_back(body);
        break;
      }
      case kCount: break;
    }
  }
};

// The six-byte windows of a masked line, for looking up pieces of secrets
// without allocating per line.
class Windows {
 public:
  static constexpr size_t kPiece = 6;
  void assign(std::string_view text) {
    ++generation_;
    const size_t want = std::max<size_t>(64, text.size() * 2);
    if (slots_.size() < want) {
      size_t n = 64;
      while (n < want) n *= 2;
      slots_.assign(n, {});
      generation_ = 1;
    }
    for (size_t i = 0; i + kPiece <= text.size(); ++i) insert(key(text, i));
  }
  bool contains(std::string_view text, size_t at) const {
    const uint64_t k = key(text, at);
    for (size_t i = hash(k);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].generation != generation_) return false;
      if (slots_[i].key == k) return true;
    }
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t generation = 0;
  };
  static uint64_t key(std::string_view text, size_t at) {
    uint64_t k = 0;
    std::memcpy(&k, text.data() + at, kPiece);
    return k;
  }
  size_t hash(uint64_t k) const { return (k * 0x9E3779B97F4A7C15ULL >> 20) & (slots_.size() - 1); }
  void insert(uint64_t k) {
    for (size_t i = hash(k);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].generation != generation_) {
        slots_[i] = {k, generation_};
        return;
      }
      if (slots_[i].key == k) return;
    }
  }
  std::vector<Slot> slots_;
  uint32_t generation_ = 0;
};

// Every planter run, line by line: the masked line keeps its line breaks and
// holds no six bytes of any secret planted in it.
TEST(RedactLineTest, NoPlantedSecretSurvives) {
  SecretPlanter marked(20261217);
  SpellingPlanter spelled(20261218);
  struct Run {
    const char* name;
    int lines;
    std::function<Line(int)> line;  // the n-th line of the run
    // Pieces with escaping in them (backslashes, quotes) may match the line's
    // own structure ("token\\\\\\\"" ends a key); the table tests cover
    // the escaped forms, such a run checks the rest of every secret.
    bool skip_escaped_pieces;
  };
  const std::vector<Run> runs = {
      {"after every marker form, alone and chained, in random text and the page's log lines", 100'000,
       [&](int) { return marked.line(); }, false},
      // A million lines, each opening with a secret in the spelling of its turn.
      {"under every key in every spelling", 1'000'000,
       [&](int n) { return spelled.line(static_cast<SpellingPlanter::Spelling>(n % SpellingPlanter::kCount)); }, true},
  };
  Windows windows;
  std::string out;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    for (int n = 0; n < run.lines; ++n) {
      const auto line = run.line(n);
      out.clear();
      append_masked(line.text, out);
      ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(line.text.begin(), line.text.end(), '\n'));
      windows.assign(out);
      for (const auto& secret : line.secrets)
        for (size_t i = 0; i + Windows::kPiece <= secret.size(); ++i) {
          const std::string piece = secret.substr(i, Windows::kPiece);
          if (run.skip_escaped_pieces && piece.find_first_of("\\\"") != std::string::npos) continue;
          ASSERT_FALSE(windows.contains(secret, i)) << "line " << n << ": piece [" << piece << "] of secret [" << secret
                                                    << "]\nline   " << line.text << "\nmasked " << out;
        }
    }
  }
}

TEST(SanitizeUtf8Test, KeepsValidAndReplacesInvalid) {
  EXPECT_EQ(sanitize_utf8("héllo 中文 😀"), "héllo 中文 😀");
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitize_utf8("ab\xE4\xB8"), "ab\xEF\xBF\xBD\xEF\xBF\xBD");              // cut short
}

TEST(RedactingWriterTest, MasksWholeLinesAcrossWrites) {
  std::string out;
  int flushes = 0;
  RedactingWriter w(
      [&](std::string_view b) -> Status {
        out.append(b);
        return {};
      },
      [&]() -> Status {
        ++flushes;
        return {};
      });
  ASSERT_EQ(*w.write("abc Bearer se"), 13u);
  EXPECT_EQ(out, "");
  ASSERT_TRUE(w.write("cret\ndef").ok());
  EXPECT_EQ(out, "abc Bearer ***\n");
  ASSERT_TRUE(w.flush().ok());
  EXPECT_EQ(out, "abc Bearer ***\ndef");
  EXPECT_EQ(flushes, 1);
}

TEST(RedactingWriterTest, FailedLineIsLostRestStays) {
  int calls = 0;
  std::string out;
  RedactingWriter w(
      [&](std::string_view b) -> Status {
        if (++calls == 1) return Error("disk full");
        out.append(b);
        return {};
      },
      []() -> Status { return {}; });
  auto r = w.write("one\ntwo\nthr");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "disk full");
  ASSERT_TRUE(w.write("ee\n").ok());
  EXPECT_EQ(out, "two\nthree\n");
}

}  // namespace
}  // namespace bv::app::logging

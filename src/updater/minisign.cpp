/*
 * Checks a package's bytes against an Ed25519 public key and a minisign signature. verify_package
 * drives the work: each base64 argument is decoded to a file text, split into lines and parsed,
 * then verify tests both signatures, and last the version in the trusted comment is compared with
 * the announced one. That order matters, because the comment is proven only by the global
 * signature. The first failure ends the run and its text is returned.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/text/text.h"
#include "updater/semver.h"

namespace bv::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised, so any value from 0 up is a
  // success. The static makes the call happen once, even with several threads arriving together.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits into lines at "\n" (a "\r" before it is dropped). The text must end
// with exactly one line end after the last line, or with none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // "a\nb\n" gives two lines, because nothing is left after the last line end, while "a\nb\n\n"
  // gives a third, empty one. The parsers' exact line counts turn that into a refusal.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

template <size_t N>
bool decode_exact(std::string_view b64, std::array<uint8_t, N>& out, size_t offset, std::string& all) {
  auto d = base64_decode(b64);
  if (!d.ok() || d->size() != offset + N) return false;
  all = std::move(*d);
  std::memcpy(out.data(), all.data() + offset, N);
  return true;
}

bool utf8_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes that the lead byte calls for; 9 marks a byte that
    // cannot start a character.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9 || i + n >= s.size()) return false;
    uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point for each length, which refuses overlong forms: C0 AF decodes to 2F,
    // below 80. C3 A9 decodes to E9 and passes. Surrogates are refused as well.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return Error("libsodium could not be initialised");
  // Four characters hold three bytes, and the extra 3 cover a remainder lost in the division: 7
  // characters give a buffer of 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and may still
  // report success, so `end` must be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Error("Invalid base64 encoding");
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  const size_t n = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(n, '\0');
  sodium_bin2base64(out.data(), n, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(n - 1);  // the terminating NUL
  return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // substr shortens to what is there, so a line shorter than the prefix compares unequal instead
  // of failing.
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) return Error(kInvalidEncoding);
  PublicKey key;
  std::string bin;
  if (!decode_exact(lines[1], key.key, 10, bin)) return Error(kInvalidEncoding);
  if (bin.compare(0, 2, "Ed") != 0) return Error(kUnexpectedAlgorithm);
  std::memcpy(key.key_id.data(), bin.data() + 2, 8);
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return Error(kInvalidEncoding);
  Signature sig;
  std::string bin;
  if (!decode_exact(lines[1], sig.signature, 10, bin)) return Error(kInvalidEncoding);
  if (bin.compare(0, 2, "Ed") == 0) sig.prehashed = false;
  else if (bin.compare(0, 2, "ED") == 0) sig.prehashed = true;
  else return Error(kUnsupportedAlgorithm);
  std::memcpy(sig.key_id.data(), bin.data() + 2, 8);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::string global;
  if (!decode_exact(lines[3], sig.global_signature, 0, global)) return Error(kInvalidEncoding);
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!sodium_ready()) return Error("libsodium could not be initialised");
  // The key id only names a key and proves nothing; comparing it first gives a clearer error than
  // a failed signature would.
  if (key.key_id != sig.key_id) return Error(kOtherKey);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long len = data.size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // A prehashed signature covers the 64-byte BLAKE2b hash, so the pointer and length are switched
  // to it; otherwise the package bytes are checked directly.
  if (sig.prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes, len, nullptr, 0);
    bytes = hash.data();
    len = hash.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), bytes, len, key.key.data()) != 0)
    return Error(kVerificationFailed);
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which binds the comment to this signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return Error(kVerificationFailed);
  return {};
}

// "timestamp:1\tversion:2.0.1" gives "2.0.1". Without a tab, substr takes the whole rest, so the
// last field is examined before the search gives up.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  while (true) {
    size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (field.substr(0, 8) == "version:") return std::string(trim_v(field.substr(8)));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

Status verify_package(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data,
                      std::string_view announced_version) {
  auto key_text = base64_decode(public_key_b64);
  if (!key_text.ok()) return std::move(key_text).error();
  auto key = parse_public_key(*key_text);
  if (!key.ok()) return std::move(key).error();
  auto sig_text = base64_decode(signature_b64);
  if (!sig_text.ok()) return std::move(sig_text).error();
  if (!utf8_valid(*sig_text)) {
    // Named by its first characters: the text may be long.
    std::string name(signature_b64.substr(0, 24));
    if (signature_b64.size() > 24) name += "...";
    return Error("The signature \"" + name + "\" is not valid UTF-8 text");
  }
  auto sig = parse_signature(*sig_text);
  if (!sig.ok()) return std::move(sig).error();
  if (Status st = verify(*key, *sig, data); !st.ok()) return st;
  if (announced_version.empty()) return {};
  auto signed_v = signed_version(sig->trusted_comment);
  // A comment without a version field passes, as the version rule applies only where a version was
  // signed.
  if (!signed_v) return {};
  auto a = parse_semver(*signed_v), b = parse_semver(announced_version);
  // Parsed versions are compared when both texts parse; otherwise the texts must be identical.
  const bool same = (a && b) ? *a == *b : *signed_v == announced_version;
  if (!same)
    return Error("The update was signed for version " + text::quote_head(*signed_v) +
                 " but the update endpoint announced version " + std::string(announced_version) +
                 ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

}  // namespace bv::updater::minisign

// minisign verification against signatures made by the real minisign, each
// tampered case checked with `minisign -V` too where minisign has the rule.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "updater/minisign.h"

namespace bv::updater::minisign {
namespace {

using testing::MinisignKey;

// A final newline adds no empty line: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // With no newline left, `nl - at` is a huge count, which `substr` cuts to the end of the text.
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// Ends every line with a newline, so splitting and joining gives back a text that ended in one.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Applies `f` to the decoded bytes of line `index` and encodes them again.
std::string edit_binary_line(const std::string& sig, size_t index, const std::function<void(std::string&)>& f) {
  // A signature file has four lines: 0 the untrusted comment, 1 the signature, 2 the trusted
  // comment, 3 the global signature. Only 1 and 3 are base64, and the line picked must decode,
  // since the result is dereferenced unchecked.
  auto lines = split_lines(sig);
  std::string bin = *base64_decode(lines[index]);
  f(bin);
  // Encoding again keeps the line valid base64, so an edited byte is met by the checks behind the
  // decoding.
  lines[index] = base64_encode(bin);
  return join_lines(lines);
}

// Only the start looks like a package; verification works on plain bytes, so no real one is
// needed.
const std::string kPackage = std::string("!<arch>\ndebian-binary   ") + std::string(3000, 'x') + "\n";
// The signed version equals the default `announced` of `check()`, so the tampering rows cannot be
// refused over a version mismatch.
const std::string kComment = "timestamp:1700000000\tfile:brivane_0.2.0_amd64.deb\tversion:0.2.0";

// `verify_package` takes both the key file and the signature file as base64 of their whole text,
// hence the extra encoding around a text that holds base64 lines itself.
Status check(const MinisignKey& key, const std::string& sig_text, const std::string& data,
             const std::string& announced = "0.2.0") {
  return verify_package(key.public_key_b64(), base64_encode(sig_text), data, announced);
}

TEST(MinisignVerify, AcceptsLegacyAndPrehashedSignaturesOfMinisign) {
  MinisignKey key;
  for (bool legacy : {false, true}) {
    const std::string sig = key.sign(kPackage, kComment, legacy);
    // The first two decoded bytes name the algorithm: `Ed` signs the data itself, `ED` signs its
    // hash.
    EXPECT_EQ(base64_decode(split_lines(sig)[1])->substr(0, 2), legacy ? "Ed" : "ED");
    Status st = check(key, sig, kPackage);
    EXPECT_TRUE(st.ok()) << (legacy ? "legacy: " : "prehashed: ") << st.error().chain();
    EXPECT_TRUE(key.minisign_accepts(kPackage, sig));
  }
}

TEST(MinisignVerify, RefusesTamperedSignaturesAsMinisignDoes) {
  MinisignKey key, other;
  const std::string sig = key.sign(kPackage, kComment);
  const std::string legacy_sig = key.sign(kPackage, kComment, true);
  struct Row {
    const char* name;
    std::function<std::pair<std::string, std::string>()> make;  // signature text, data
    std::string text;
    // False where only this verifier's refusal is tested and minisign's own answer is not asked
    // for.
    bool minisign_has_rule;
  };
  std::string flipped = kPackage;
  // The header part is 24 bytes long, so byte 100 lies in the run of `x` and becomes `y`.
  flipped[100] ^= 1;
  std::vector<Row> rows = {
      {"package byte flipped",
       [&] {
         return std::pair{sig, flipped};
       },
       kVerificationFailed, true},
      {"legacy, package byte flipped",
       [&] {
         return std::pair{legacy_sig, flipped};
       },
       kVerificationFailed, true},
      {"trusted comment edited",
       [&] {
         auto l = split_lines(sig);
         // The global signature covers the trusted comment, so this row fails even though the
         // package's own signature still matches.
         l[2] += "x";
         return std::pair{join_lines(l), kPackage};
       },
       kVerificationFailed, true},
      {"global signature edited",
       [&] {
         return std::pair{edit_binary_line(sig, 3, [](std::string& b) { b[5] ^= 1; }), kPackage};
       },
       kVerificationFailed, true},
      {"key id changed",
       [&] {
         // After the two algorithm bytes come eight of key id, so byte 3 alters the id. The
         // refusal therefore names another key and not a failed verification.
         return std::pair{edit_binary_line(sig, 1, [](std::string& b) { b[3] ^= 1; }), kPackage};
       },
       kOtherKey, true},
      {"signed with another key",
       [&] {
         return std::pair{other.sign(kPackage, kComment), kPackage};
       },
       kOtherKey, true},
      {"unknown algorithm",
       [&] {
         return std::pair{edit_binary_line(sig, 1, [](std::string& b) { b[1] = 'X'; }), kPackage};
       },
       kUnsupportedAlgorithm, true},
      {"prehashed marked legacy",
       [&] {
         // Turns `ED` into `Ed`, a known algorithm, so the signature made over the hash is checked
         // against the raw data and fails there.
         return std::pair{edit_binary_line(sig, 1, [](std::string& b) { b[1] = 'd'; }), kPackage};
       },
       kVerificationFailed, true},
      {"signature line truncated",
       [&] {
         auto l = split_lines(sig);
         // 40 characters are still whole base64 groups but decode to 30 bytes, short of the 74
         // needed for algorithm, key id and signature.
         l[1].resize(40);
         return std::pair{join_lines(l), kPackage};
       },
       kInvalidEncoding, true},
      {"garbage in the signature line",
       [&] {
         auto l = split_lines(sig);
         l[1][10] = '*';
         return std::pair{join_lines(l), kPackage};
       },
       kInvalidEncoding, true},
      {"trusted comment line missing",
       [&] {
         auto l = split_lines(sig);
         // The global signature moves up into the trusted comment's place, leaving three lines.
         l.erase(l.begin() + 2);
         return std::pair{join_lines(l), kPackage};
       },
       kInvalidEncoding, true},
      {"extra line",
       [&] {
         return std::pair{sig + "untrusted comment: more\n", kPackage};
       },
       kInvalidEncoding, false},
      {"trailing garbage after the global signature",
       [&] {
         auto l = split_lines(sig);
         // The 64-byte global signature encodes to 88 characters ending in `==`, so these four
         // come after the padding.
         l[3] += "AAAA";
         return std::pair{join_lines(l), kPackage};
       },
       kInvalidEncoding, true},
  };
  // The untouched signature has to pass first, so that each refusal below is due to its row's
  // edit.
  ASSERT_TRUE(check(key, sig, kPackage).ok());
  for (const auto& r : rows) {
    auto [s, data] = r.make();
    Status st = check(key, s, data);
    ASSERT_FALSE(st.ok()) << r.name;
    // Compares the exact text, so a row refused for a different reason fails too.
    EXPECT_EQ(st.error().message(), r.text) << r.name;
    if (r.minisign_has_rule) {
      EXPECT_FALSE(key.minisign_accepts(data, s)) << r.name << " accepted by minisign";
    }
  }
}

TEST(MinisignVerify, RefusesBadKeysAndEncodings) {
  MinisignKey key;
  const std::string sig = key.sign(kPackage, kComment);
  const std::string pub = testing::read_file(key.pub_path());
  // The first two rows fail at the outer base64. An empty key or a one-line key file decodes but
  // has the wrong shape. The last row's message quotes the first 24 characters of the encoded
  // signature, which stand for `untrusted comment:`.
  struct Row {
    const char* name;
    std::string public_key_b64;
    std::string signature_b64;
    std::string text;
  } rows[] = {
      {"public key not base64", "@@@@", base64_encode(sig), "Invalid base64 encoding"},
      {"signature not base64", key.public_key_b64(), "not*base64", "Invalid base64 encoding"},
      {"empty public key", "", base64_encode(sig), kInvalidEncoding},
      {"key file with one line", base64_encode(split_lines(pub)[1] + "\n"), base64_encode(sig), kInvalidEncoding},
      {"key of another algorithm",
       base64_encode(split_lines(pub)[0] + "\n" +
                     edit_binary_line(split_lines(pub)[1] + "\n", 0, [](std::string& b) { b[1] = 'X'; })),
       base64_encode(sig), kUnexpectedAlgorithm},
      {"signature not UTF-8", key.public_key_b64(), base64_encode("untrusted comment: \xff\xfe\n"),
       "The signature \"dW50cnVzdGVkIGNvbW1lbnQ6...\" is not valid UTF-8 text"},
  };
  for (const auto& r : rows) {
    Status st = verify_package(r.public_key_b64, r.signature_b64, kPackage, "0.2.0");
    ASSERT_FALSE(st.ok()) << r.name;
    EXPECT_EQ(st.error().message(), r.text) << r.name;
  }
}

// Each comment is really signed, so the signature holds and the version alone decides. Leading
// `v`s are ignored (`vv0.2.0` passes for `0.2.0`), but build metadata counts: `0.2.0+b1` is
// refused.
TEST(SignedVersion, MustMatchTheAnnouncedVersion) {
  MinisignKey key;
  const std::string tampered_text =
      "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
      "response may have been tampered with to force installing a different release.";
  struct Row {
    std::string comment;
    std::string announced;
    bool ok;
  } rows[] = {
      {"timestamp:1\tversion:0.2.0", "0.2.0", true},
      {"timestamp:1\tversion:vv0.2.0", "0.2.0", true},
      {"timestamp:1\tfile:x", "0.2.0", true},  // no signed version: passes
      {"timestamp:1\tversion:0.3.0", "0.2.0", false},
      {"version:0.3.0\tversion:0.2.0", "0.2.0", false},  // the first field counts
      {"timestamp:1\tversion:0.2.0+b1", "0.2.0", false},
      {"timestamp:1\tversion:0.2", "0.2.0", false},  // does not parse: texts differ
  };
  for (const auto& r : rows) {
    Status st = check(key, key.sign(kPackage, r.comment), kPackage, r.announced);
    EXPECT_EQ(st.ok(), r.ok) << r.comment;
    // The full text is compared only for rows that mention 0.3.0, the version it names; the other
    // refused rows are checked for refusal alone.
    if (!st.ok() && r.comment.find("0.3.0") != std::string::npos) {
      EXPECT_EQ(st.error().message(), tampered_text);
    }
  }
  // The first `version:` field wins even when empty, giving an empty string and not the later `1`.
  EXPECT_EQ(signed_version("a:b\tversion:\tversion:1"), "");
  // The name must start its field, so `xversion:` is no match. `nullopt` means no version was
  // signed, which is distinct from an empty one.
  EXPECT_EQ(signed_version("xversion:1"), std::nullopt);
}

}  // namespace
}  // namespace bv::updater::minisign

// Build-time generator of an embedded asset table.
//
//   bv_asset_gen --input DIR --output FILE.cpp --symbol NAME [--quality Q]
//
// Reads every regular file below DIR, compresses each with Brotli (always,
// even where that gains nothing), chooses a hash key and displacement pairs
// so that every key gets its own slot, lists the SHA-256 digest of every
// script in content-security-policy source form, and writes a C++ source
// defining `const bv::app::assets::AssetTable& bv::app::assets::NAME()`. The output is
// rewritten only when its text changes, so an unchanged front end causes no
// recompilation.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/assets/perfect_hash.h"

namespace fs = std::filesystem;
using bv::app::assets::Displacement;

namespace {

struct File {
  std::string key;
  std::string plain;
  std::string packed;
};

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "bv_asset_gen: " << what << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& plain, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_digest(const std::string& plain) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(plain.data(), plain.size(), md, &len, EVP_sha256(), nullptr);
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, static_cast<int>(len));
  b64.resize(static_cast<size_t>(n));
  return "'sha256-" + b64 + "'";
}

bool is_script(const std::string& key) {
  auto ends = [&](const char* s) {
    const std::string suffix(s);
    return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(".js") || ends(".mjs");
}

struct Index {
  uint64_t hash_key = 0;
  std::vector<Displacement> pairs;
  std::vector<size_t> slot_of_file;  // file i -> slot
};

// Hash and displace: buckets largest first, each takes the first pair that
// puts all its keys into free, distinct slots. A new hash key on failure.
bool try_index(const std::vector<File>& files, uint64_t hash_key, Index& out) {
  const size_t n = files.size();
  const size_t nb = bv::app::assets::bucket_count_for(n);
  std::vector<bv::app::assets::HashTerms> terms(n);
  std::vector<std::vector<size_t>> buckets(nb);
  for (size_t i = 0; i < n; ++i) {
    terms[i] = bv::app::assets::hash_terms(bv::app::assets::key_hash(files[i].key, hash_key), nb);
    buckets[terms[i].bucket].push_back(i);
  }
  std::vector<size_t> order(nb);
  for (size_t b = 0; b < nb; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<bool> taken(n, false);
  out.hash_key = hash_key;
  out.pairs.assign(nb, Displacement{0, 0});
  out.slot_of_file.assign(n, 0);
  const uint32_t limit = static_cast<uint32_t>(std::max<size_t>(n, 16));
  for (size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    std::vector<size_t> slots(members.size());
    for (uint32_t d0 = 0; d0 < limit && !placed; ++d0) {
      for (uint32_t d1 = 0; d1 < limit && !placed; ++d1) {
        bool ok = true;
        for (size_t k = 0; k < members.size() && ok; ++k) {
          slots[k] = bv::app::assets::slot_of(terms[members[k]], {d0, d1}, n);
          if (taken[slots[k]]) ok = false;
          for (size_t j = 0; j < k && ok; ++j)
            if (slots[j] == slots[k]) ok = false;
        }
        if (!ok) continue;
        for (size_t k = 0; k < members.size(); ++k) {
          taken[slots[k]] = true;
          out.slot_of_file[members[k]] = slots[k];
        }
        out.pairs[b] = {d0, d1};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path input, output;
  std::string symbol;
  int quality = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--input") input = argv[i + 1];
    else if (a == "--output") output = argv[i + 1];
    else if (a == "--symbol") symbol = argv[i + 1];
    else if (a == "--quality") quality = std::stoi(argv[i + 1]);
    else fail("unknown option " + a);
  }
  if (input.empty() || output.empty() || symbol.empty())
    fail("usage: bv_asset_gen --input DIR --output FILE.cpp --symbol NAME [--quality Q]");
  if (!fs::is_directory(input)) fail("not a folder: " + input.string());

  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(input)) {
    if (!entry.is_regular_file()) continue;
    File f;
    f.key = "/" + fs::relative(entry.path(), input).generic_string();
    f.plain = read_file(entry.path());
    files.push_back(std::move(f));
  }
  if (files.empty()) fail("no files in " + input.string());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  for (auto& f : files) f.packed = brotli(f.plain, quality);

  Index index;
  bool found = false;
  for (uint64_t attempt = 1; attempt < 10000 && !found; ++attempt)
    found = try_index(files, bv::app::assets::mix64(attempt), index);
  if (!found) fail("no perfect hash found");

  std::vector<size_t> file_in_slot(files.size());
  for (size_t i = 0; i < files.size(); ++i) file_in_slot[index.slot_of_file[i]] = i;

  std::ostringstream o;
  o << "// Generated by bv_asset_gen from " << fs::absolute(input).generic_string() << ". Do not edit.\n"
    << "#include \"app/assets/asset_table.h\"\n\nnamespace bv::app::assets {\nnamespace {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    o << "// " << files[i].key << ": " << files[i].plain.size() << " -> " << files[i].packed.size() << "\n"
      << "alignas(16) const unsigned char d" << i << "[] = {";
    for (size_t k = 0; k < files[i].packed.size(); ++k) {
      if (k % 24 == 0) o << "\n";
      o << static_cast<unsigned>(static_cast<unsigned char>(files[i].packed[k])) << ",";
    }
    o << "\n};\n";
  }
  o << "const Displacement pairs[] = {";
  for (const auto& p : index.pairs) o << "{" << p.d0 << "u, " << p.d1 << "u}, ";
  o << "};\nconst AssetEntry entries[] = {\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const size_t i = file_in_slot[slot];
    o << "  {std::string_view(" << cpp_string(files[i].key) << ", " << files[i].key.size() << "), d" << i << ", "
      << files[i].packed.size() << ", " << files[i].plain.size() << "},\n";
  }
  o << "};\n";
  std::vector<std::string> digests;
  for (const auto& f : files)
    if (is_script(f.key)) digests.push_back(csp_digest(f.plain));
  o << "const std::string_view digests[] = {";
  for (const auto& d : digests) o << "\n  " << cpp_string(d) << ",";
  if (digests.empty()) o << "std::string_view()";
  o << "\n};\n}  // namespace\n\n"
    << "const AssetTable& " << symbol << "() {\n"
    << "  static const AssetTable table{" << index.hash_key << "ULL, pairs, " << index.pairs.size() << ", entries, "
    << files.size() << ", digests, " << digests.size() << "};\n"
    << "  return table;\n}\n\n}  // namespace bv::app::assets\n";

  const std::string text = o.str();
  if (fs::exists(output) && read_file(output) == text) return 0;
  fs::create_directories(output.parent_path());
  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, output);
  return 0;
}

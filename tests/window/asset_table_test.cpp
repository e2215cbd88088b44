/*
 * Checks two asset tables, the embedded one and a small fixture, from both ends. The lookup tests
 * send request paths through the fallback rules and compare the key that is finally served. The
 * table tests walk the source folder on disk, find an entry for each file, decompress it and
 * compare the bytes, then compute the script digests again with the openssl command line tool. The
 * last test cuts a compressed stream short to see that decompression reports an error.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/assets/asset_table.h"
#include "app/assets/embedded.h"
#include "common/temp_dir.h"

namespace bv::app::assets {
const AssetTable& fixture_table();
}

namespace {
namespace fs = std::filesystem;
using namespace bv::app::assets;

using bv::testing::read_file;

// Gives a command's standard output without trailing line ends, so the newline that base64 prints
// doesn't end up inside a digest. If the pipe can't be opened the result is empty, and the digest
// comparison then fails.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(AssetLookup, PathFallbacksOfTheEmbeddedTable) {
  const fs::path src = BV_ASSETS_SOURCE_DIR;
  // A missing leading slash is tolerated, and a path that matches nothing gets the index page even
  // when it looks like a script.
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"", "/index.html"},          {"/", "/index.html"},
      {"/messages", "/index.html"}, {"/assets/missing.js", "/index.html"},
      {"/logo.png", "/logo.png"},   {"logo.png", "/logo.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = lookup(embedded_table(), c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, c.served);
    // The leading slash has to go first: joining src with the absolute path "/logo.png" would
    // discard src.
    EXPECT_EQ(asset->content, read_file(src / std::string(c.served).substr(1)));
  }
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-1a2b3c4d.js"), "text/javascript");
  // The extension is compared without regard to case.
  EXPECT_EQ(content_type_for("/assets/index-1a2b3c4d.CSS"), "text/css");
  EXPECT_EQ(content_type_for("/logo.png"), "image/png");
  // The dot belongs to a folder name, so it doesn't start an extension.
  EXPECT_EQ(content_type_for("/assets.d/noext"), "application/octet-stream");
}

TEST(AssetLookup, HtmlAndFolderFallbacks) {
  // "/page" is completed to a file name and "/sub" to its folder's index, but "/sub/" with the
  // final slash gets the root index.
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/page", "/page.html"},          {"/sub", "/sub/index.html"},
      {"/sub/", "/index.html"},         {"/assets/empty.txt", "/assets/empty.txt"},
      {"/nothing/here", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = lookup(fixture_table(), c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, c.served);
  }
  // An empty file is a hit with empty content, not a miss that falls back to the index page.
  EXPECT_EQ(lookup(fixture_table(), "/assets/empty.txt")->content, "");
  EXPECT_EQ(find_exact(fixture_table(), "page.html"), nullptr);  // keys carry their "/"
  EXPECT_EQ(find_exact(fixture_table(), "/PAGE.html"), nullptr);
}

// Every file of the source folder is in the table, in its slot, and comes out
// byte for byte; every script has its digest, equal to openssl's.
void expect_table_matches_folder(const AssetTable& table, const fs::path& src) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(src))
    if (e.is_regular_file()) files.insert("/" + fs::relative(e.path(), src).generic_string());
  // With equal counts, finding every file below also shows that the table holds no extra entry.
  ASSERT_EQ(table.entry_count, files.size());
  EXPECT_EQ(table.bucket_count, bucket_count_for(files.size()));
  std::set<std::string> expected_digests;
  for (const auto& key : files) {
    SCOPED_TRACE(key);
    const AssetEntry* e = find_exact(table, key);
    ASSERT_NE(e, nullptr);
    auto plain = decompress(*e);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, read_file(src / key.substr(1)));
    // Digests take the quoted form of a Content-Security-Policy source, 'sha256-...'. Sets are
    // compared, so the table's order doesn't matter.
    if (key.ends_with(".js") || key.ends_with(".mjs"))
      expected_digests.insert(
          "'sha256-" + run("openssl dgst -sha256 -binary '" + (src / key.substr(1)).string() + "' | base64") + "'");
  }
  std::set<std::string> digests;
  for (size_t i = 0; i < table.digest_count; ++i) digests.insert(std::string(table.script_digests[i]));
  EXPECT_EQ(digests, expected_digests);
}

TEST(AssetTable, EmbeddedEntriesMatchTheirSourceFiles) {
  expect_table_matches_folder(embedded_table(), BV_ASSETS_SOURCE_DIR);
}

TEST(AssetTable, FixtureEntriesMatchTheirSourceFiles) {
  expect_table_matches_folder(fixture_table(), BV_FIXTURE_ASSETS_DIR);
}

TEST(AssetTable, CorruptStreamIsAnErrorNotAPartialFile) {
  const AssetEntry* e = find_exact(fixture_table(), "/index.html");
  ASSERT_NE(e, nullptr);
  // The entry only points at its bytes, so broken must outlive cut. The full plain_size is kept
  // while half the stream is gone.
  std::string broken(reinterpret_cast<const char*>(e->data), e->size / 2);
  AssetEntry cut{e->key, reinterpret_cast<const unsigned char*>(broken.data()), broken.size(), e->plain_size};
  EXPECT_FALSE(decompress(cut).ok());
}

}  // namespace

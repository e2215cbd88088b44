/*
 * Finds a front-end file for a request path in a read-only table of Brotli-compressed entries.
 * lookup() turns the path into candidate keys, find_exact() probes one hashed slot per key, and
 * decompress() unpacks the first hit. content_type_for() works apart from the table, on the path's
 * extension alone.
 */
#include "app/assets/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace bv::app::assets {

const AssetEntry* find_exact(const AssetTable& table, std::string_view key) {
  if (table.entry_count == 0 || table.bucket_count == 0) return nullptr;
  const HashTerms t = hash_terms(key_hash(key, table.hash_key), table.bucket_count);
  const AssetEntry& e = table.entries[slot_of(t, table.displacements[t.bucket], table.entry_count)];
  // Any key hashes to some slot, known or not, so only this full comparison tells a hit from a
  // miss.
  return e.key == key ? &e : nullptr;
}

Result<std::string> decompress(const AssetEntry& entry) {
  // The buffer has exactly the recorded size: a longer stream fails to decode, a shorter one fails
  // the size check below.
  std::string out(entry.plain_size, '\0');
  size_t out_size = out.size();
  // An empty file still has a (one-byte) Brotli stream.
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(entry.size, entry.data, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.plain_size)
    return Error("corrupt compressed asset " + std::string(entry.key));
  return out;
}

std::optional<Asset> lookup(const AssetTable& table, std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const std::string base = "/" + std::string(path);
  // "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html", so an unknown
  // path gets the front page.
  const std::array<std::string, 4> candidates = {base, base + ".html", base + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& key : candidates) {
    const AssetEntry* e = find_exact(table, key);
    if (!e) continue;
    auto content = decompress(*e);
    // A corrupt entry ends the search without trying later candidates; the caller sees the same
    // empty result as for a miss.
    if (!content.ok()) return std::nullopt;
    return Asset{key, std::move(content).value()};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},    {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},     {".json", "application/json"},
      {".map", "application/json"}, {".png", "image/png"},    {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},    {".webp", "image/webp"},
      {".svg", "image/svg+xml"},    {".ico", "image/x-icon"}, {".bmp", "image/bmp"},
      {".avif", "image/avif"},      {".woff", "font/woff"},   {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},     {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".mp3", "audio/mpeg"},   {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},        {".mp4", "video/mp4"},    {".webm", "video/webm"},
      {".pdf", "application/pdf"},
  };
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot inside a folder name is no extension: "/v1.2/readme" has its last dot before its last
  // slash and gets the fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace bv::app::assets

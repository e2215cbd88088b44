// Where a download lives on disk. Every attachment has exactly one place,
// derived from its stored row alone: files/YYYYMM/<id>-<clean name>, and
// "<that path>.part" while it is incomplete. Pure functions: they never touch
// the disk and never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/db/models.h"

namespace bv::download {

// Longest cleaned name: 60 Unicode characters and at most this many bytes of
// UTF-8, never splitting a character.
inline constexpr size_t kNameMaxChars = 60;
inline constexpr size_t kNameMaxBytes = 200;

// UTC year and month of a time in milliseconds since the epoch, as "YYYYMM"
// (year zero-padded to at least four digits). Times before 1970 give 197001.
std::string yyyymm_from_ms(int64_t ms);

// A file name that is safe in one folder, never empty:
// - the characters " * / : < > ? \ | become "_", and so do control
//   characters, bidirectional overrides and isolates, and invalid UTF-8;
// - white space is trimmed at both ends, then every leading "." removed;
// - nothing left gives "file";
// - the result is cut to kNameMaxChars characters and kNameMaxBytes bytes.
// So ".", ".." and path separators never survive.
std::string sanitize_filename(std::string_view name);

// files_dir / YYYYMM(created_at) / "<id>-<clean name or file>".
std::filesystem::path final_path_for(const std::filesystem::path& files_dir, const db::AttachmentRow& row);
// The final path as text followed by ".part".
std::filesystem::path part_path_for(const std::filesystem::path& files_dir, const db::AttachmentRow& row);

// The URL up to its first "?" (a fragment after "#" stays; nothing is
// decoded); the whole URL when it has none.
std::string strip_url_query(std::string_view url);

// True when `path` lies strictly inside `root`, judged lexically after
// normalisation (both absolute).
bool path_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace bv::download

// The store's damage latch and the mark it leaves beside the file.
//
// Once any statement of any store connection reports damage (a damaged
// b-tree, a file that is not a database, a page that fails SQLCipher's
// authentication), the latch holds that first error for the rest of the run:
// the store answers it to every later read and write, and no connection
// checkpoints the write-ahead log into the file on close. The latch also
// writes the mark "<file>.damage" beside the file, naming the file by device
// and inode, so that the next start refuses the same file before it opens
// it (check_mark) and leaves it as it is. A full check of every page at each
// start would find the same damage only by reading the whole store.
//
// Thread rules: any thread may trip or read the latch; the first trip wins
// and writes the mark once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"

namespace bv::db {

class DamageLatch {
 public:
  // `file` is the store's database file; it must exist.
  explicit DamageLatch(std::filesystem::path file);

  // Keeps `e` as the store's damage unless one is kept already; the first
  // call logs it and writes the mark.
  void trip(const Error& e);
  // The kept damage, if any.
  std::optional<Error> damage() const;

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::optional<Error> first_;
};

// The mark beside `file`.
std::filesystem::path damage_mark_path(const std::filesystem::path& file);

// At open, before the file is touched: the damage recorded for `file`,
// shaped as the open-time checks report it (kDamagedText over the recorded
// text, with its code). A mark that names another file (the damaged one was
// moved aside or replaced) is removed, and a write-ahead log and
// shared-memory file left beside it, which belong to the damaged file, are
// moved aside under "<name>.damaged-<UTC time>".
std::optional<Error> check_damage_mark(const std::filesystem::path& file);

}  // namespace bv::db

// The catch-up's store operations over the real store.
#pragma once

#include <memory>

#include "core/sync/catchup_store.h"

namespace bv {
namespace db {
class Db;
}
}  // namespace bv

namespace bv::sync {

std::shared_ptr<CatchupStore> make_db_catchup_store(std::shared_ptr<db::Db> db);

}  // namespace bv::sync

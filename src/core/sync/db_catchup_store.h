// The catch-up's store operations over the real store.
#pragma once

#include <memory>

#include "core/sync/catchup_store.h"

namespace bv {
class Db;
}

namespace bv::sync {

std::shared_ptr<CatchupStore> make_db_catchup_store(std::shared_ptr<Db> db);

}  // namespace bv::sync

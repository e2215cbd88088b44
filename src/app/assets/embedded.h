// The program's embedded front end, generated at build time into the library
// bv_assets (from the front end's build output, or the fallback page when the
// front end is not part of the build).
#pragma once

#include "app/assets/asset_table.h"

namespace bv::app::assets {
const AssetTable& embedded_table();
}  // namespace bv::app::assets

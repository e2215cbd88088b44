// Downward, written in every way.
#include "app/app.h"

#include <core/base.h>

#include "../core/base.h"
#include "core/base.h"
int bv::app::app() { return bv::core::base(); }

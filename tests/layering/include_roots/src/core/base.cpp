// A same-folder include stays within the layer.
#include "base.h"
int bv::core::base() { return 1; }

/*
 * Declares the lower layer's function, which needs nothing from above.
 */
#pragma once
namespace bv::core {
int base();
}

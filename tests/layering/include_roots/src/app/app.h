/*
 * Declares the upper layer's function, whose definition calls down into core.
 */
#pragma once
namespace bv::app {
int app();
}

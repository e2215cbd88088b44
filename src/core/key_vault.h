// The keeper of this user's wrapping key for the database key file. The
// store asks for it; the platform implements it (the Secret Service, or a
// private file where none answers).
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"

namespace bv {

class KeyVault {
 public:
  virtual ~KeyVault() = default;
  // The 32-byte wrapping key, created and stored on first use.
  virtual Result<std::vector<uint8_t>> wrapping_key() = 0;
};

}  // namespace bv

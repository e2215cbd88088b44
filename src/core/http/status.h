// Standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace bv::http {

// The standard reason phrase of `status` ("Not Found" for 404), or "" for a
// code without one.
std::string_view reason_phrase(long status);

}  // namespace bv::http

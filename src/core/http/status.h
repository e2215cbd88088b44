// Standard reason phrases of HTTP status codes.
#pragma once

#include <string>
#include <string_view>

namespace bv::http {

// The standard reason phrase of `status` ("Not Found" for 404), or "" for a
// code without one.
std::string_view reason_phrase(long status);

// The code and its reason phrase ("404 Not Found"); a code without one is
// followed by "<unknown status code>" ("599 <unknown status code>").
std::string status_line(long status);

}  // namespace bv::http

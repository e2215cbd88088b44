// The account id of an access token: its "sub" claim. The payload is only
// decoded; the service alone validates the token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bv::sse {

// The string "sub" claim of the token's second segment, decoded as base64url
// without padding or, failing that, as padded standard base64.
std::optional<std::string> account_from_jwt(std::string_view token);

}  // namespace bv::sse

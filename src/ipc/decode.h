// Typed reading of JSON values from the page, with the refusal texts the page
// sees when a value does not fit.
//
// Texts follow one grammar: "invalid type: <found>, expected <wanted>" for a
// value of the wrong JSON kind, "invalid value: integer `<n>`, expected
// <type>" for an integer outside its type's range, "missing field `<key>`"
// and "invalid length <n>, expected <wanted>" for records. <found> names the
// value: null, boolean `true`, integer `5`, floating point `2.5`,
// string "text", sequence, map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json/json.h"

namespace bv::ipc {

// What a JSON value is, in the words of the refusal texts.
std::string describe_found(const Json& v);

// Names of the wanted types.
inline constexpr const char* kWantString = "a string";
inline constexpr const char* kWantBool = "a boolean";
inline constexpr const char* kWantU64 = "u64";
inline constexpr const char* kWantI64 = "i64";
inline constexpr const char* kWantI32 = "i32";
inline constexpr const char* kWantSequence = "a sequence";

std::string invalid_type(const Json& found, std::string_view wanted);

// Strict readers: integers must be JSON integers (no fraction, no exponent,
// no digit strings) inside the type's range.
Result<std::string> read_string(const Json& v);
Result<bool> read_bool(const Json& v);
Result<uint64_t> read_u64(const Json& v);
Result<int64_t> read_i64(const Json& v);
Result<int32_t> read_i32(const Json& v);

}  // namespace bv::ipc
